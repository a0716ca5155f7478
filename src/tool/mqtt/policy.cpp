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

std::optional<TakenCommand> CommandOutbox::take(std::int64_t now_ms) {
    if (waiting_.empty()) return std::nullopt;
    TakenCommand taken{waiting_.front(), now_ms - waiting_.front().accepted_ms > STALE_AFTER_MS};
    waiting_.pop_front();
    return taken;
}

std::int64_t RECONNECT_DELAY_MS(int attempt) {
    constexpr std::int64_t first = 1000, most = 30'000;
    std::int64_t delay = first;
    for (int i = 0; i < attempt && delay < most; ++i) delay *= 2;
    return delay < most ? delay : most;
}

} // namespace halvo::mqtt
