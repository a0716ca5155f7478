#include "tool/schedule/plan.h"

namespace halvo::schedule {
namespace {

// The device holds bytes: two records are the same on the interface when their bytes are.
bool same_on_device(const TIMER_EVENT& held, const TIMER_EVENT& wanted) {
    if (IS_VACANT(held) || IS_VACANT(wanted)) return IS_VACANT(held) && IS_VACANT(wanted);
    return held.bytes() == wanted.bytes();
}

// Ascending slots, a run of three or more as a range: "0, 2, 8-19, 21-127".
std::string list(const std::vector<int>& slots) {
    std::string out;
    for (std::size_t i = 0; i < slots.size();) {
        std::size_t end = i; // the run's last
        while (end + 1 < slots.size() && slots[end + 1] == slots[end] + 1) ++end;
        out += out.empty() ? "" : ", ";
        if (end - i >= 2) {
            out += std::to_string(slots[i]) + "-" + std::to_string(slots[end]);
            i = end + 1;
        } else {
            out += std::to_string(slots[i++]);
        }
    }
    return out;
}

} // namespace

Plan PLAN_APPLY(const EventTable& device, const EventTable& wanted, bool keep_others) {
    Plan plan;
    for (int slot = 0; slot < EVENT_SLOTS; ++slot) {
        const TIMER_EVENT& held = device[static_cast<std::size_t>(slot)];
        const TIMER_EVENT& want = wanted[static_cast<std::size_t>(slot)];
        if (same_on_device(held, want))
            plan.unchanged.push_back(slot);
        else if (!IS_VACANT(want))
            plan.downloads.push_back(slot);
        else if (keep_others)
            plan.unchanged.push_back(slot);
        else
            plan.clears.push_back(slot);
    }
    return plan;
}

std::string PLAN_SUMMARY(const Plan& plan) {
    std::string out = std::to_string(plan.downloads.size()) + " to download";
    if (!plan.downloads.empty()) out += " (" + list(plan.downloads) + ")";
    out += ", " + std::to_string(plan.clears.size()) + " to clear";
    if (!plan.clears.empty()) out += " (" + list(plan.clears) + ")";
    return out + ", " + std::to_string(plan.unchanged.size()) + " left alone";
}

} // namespace halvo::schedule
