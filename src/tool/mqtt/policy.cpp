#include "tool/mqtt/policy.h"

namespace halvo::mqtt {

namespace {

bool is_dim(const UnitCommand& command) {
    return FUNCTION_OF(command.level_function) == FUNCTION_DIM;
}
bool same_unit(const UnitCommand& a, const UnitCommand& b) {
    return a.housecode == b.housecode && a.number == b.number;
}

} // namespace

bool CommandOutbox::offer(const WaitingCommand& command) {
    // Only the unit's latest waiting command may be replaced: an OFF after a dim must still
    // follow it, and a dim after that OFF must follow the OFF.
    for (auto it = waiting_.rbegin(); it != waiting_.rend(); ++it) {
        if (!same_unit(it->command, command.command)) continue;
        if (is_dim(it->command) && is_dim(command.command)) {
            *it = command;
            return false;
        }
        break;
    }
    waiting_.push_back(command);
    return true;
}

std::optional<TakenCommand> CommandOutbox::take(TimePoint now) {
    if (waiting_.empty()) return std::nullopt;
    TakenCommand taken{waiting_.front(), now - waiting_.front().accepted > STALE_AFTER};
    waiting_.pop_front();
    return taken;
}

std::chrono::milliseconds RECONNECT_DELAY(int attempt) {
    constexpr std::chrono::milliseconds first{1000}, most{30'000};
    std::chrono::milliseconds delay = first;
    for (int i = 0; i < attempt && delay < most; ++i) delay *= 2;
    return delay < most ? delay : most;
}

} // namespace halvo::mqtt
