// The daemon's work of later: the end of each `--for` and the steps of each scene after its
// first wait, kept as pending actions in the state folder (house/pending_actions.h) and sent, when
// each comes due, as the daemon's own commands through its one queue (From::TIMER, From::SCENE).
// A part of the serve loop (ServeParticipant): its wait ends at the next due; at the first
// service() the list left by the daemon before is read (those a little late are run, the rest
// dropped, each logged).
//
// A client's, the page's or Home Assistant's command for a unit cancels what waits for that unit
// (seen as the report of its send), the daemon's own sends of a timer or a scene step not. A send
// that fails (the line down or lent) is tried again a minute on while it is less than 10 min late,
// then dropped, each logged.
//
// Commands reach it through their host (tool/cli/later_work.h); `pending` and `cancel` through
// SERVED_HOUSE_JOBS (served_host.h). A scene followed with --wait parks its command (Daemon::park)
// until its last step is sent, and is told each step as it goes.
#pragma once

#include "platform/store_folder.h"
#include "tool/cli/later_work.h"
#include "tool/house/pending_actions.h"
#include "tool/serve/commands/serve_loop.h"
#include "tool/serve/daemon.h"

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace halvo::tool {

// A timer's or scene step's send that failed is tried again this much later, while it is less
// than house::LATE_LIMIT_SECONDS after its due.
inline constexpr std::int64_t RETRY_SECONDS = 60;

class HouseJobs : public serve::ServeParticipant, public serve::HouseWork, public LaterWork {
  public:
    // `file_name`: the list's file in `folder` (house::PENDING_FILE_NAME).
    HouseJobs(serve::Daemon& daemon, StoreFolder& folder, std::string file_name,
              serve::Daemon::Log log);
    ~HouseJobs() override;
    HouseJobs(const HouseJobs&) = delete;
    HouseJobs& operator=(const HouseJobs&) = delete;

    // What goes before each of its commands (--device LINE, --config FILE): the daemon's line is
    // every command's, but the command must name one.
    void global_options(std::vector<std::string> options) { global_ = std::move(options); }

    int wait_ms(std::int64_t now_ms) override;
    void service(std::int64_t now_ms) override;
    std::string status() override;

    std::vector<std::string> scenes_running() const override;

    std::string send_for(const std::vector<Target>& targets, std::uint8_t function, int level,
                         std::int64_t seconds, const std::function<void()>& send) override;
    std::string start_scene(const Scene& scene,
                            const std::function<void(const SceneStep&)>& send) override;
    int follow_scene(const std::string& name, const std::function<void(const std::string&)>& shown,
                     std::string& end) override;
    bool cancel_scene(const std::string& name) override;

    // What waits, soonest first (once the list is read).
    const std::vector<house::Pending>& pending();
    // `cancel ID`: every item of it; a scene's id ("scene:evening") ends the scene. False when
    // none has it.
    bool cancel(const std::string& id);
    // The daemon's, for the due times' words.
    serve::Clock& clock() { return clock_; }

  private:
    struct Run; // a scene under way, as started here
    struct Follower;

    void begin();
    void send(const std::vector<house::Pending>& due);
    void commanded(const Report& report, serve::Source source);
    // A send that failed (the line down or lent): pending again RETRY_SECONDS on.
    void failed(std::vector<house::Pending> group, const std::string& what, const std::string& why);
    static std::string first_due_key(const house::Pending& p);
    Run* run_named(const std::string& name);
    void end_run(const std::string& key, int how);
    // What waits of the scene is cancelled; false when nothing did.
    bool drop_scene(const std::string& name);
    void tell(Follower& follower, std::int64_t up_to);
    void settle();

    serve::Daemon& daemon_;
    serve::Clock& clock_;
    serve::Daemon::Log log_;
    house::PendingActions pending_;
    std::vector<std::string> global_;
    bool begun_ = false;
    std::vector<house::Pending> late_; // due while the daemon was down, to send now
    bool nudge_ = false;               // a follower's state changed: the loop goes round at once
    std::map<std::string, std::unique_ptr<Run>> runs_; // by the scene's name, lower case
    std::list<Follower*> followers_;
    std::uint64_t generation_ = 0;
    long last_timer_ = 0;                           // the highest timer id given
    std::map<std::string, std::int64_t> origins_;   // a send tried again: its first due
    std::int64_t commands_ = 0;                     // counts sends and newer commands, in order
    std::map<std::string, std::int64_t> commanded_; // by unit: its newest command's count
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace halvo::tool
