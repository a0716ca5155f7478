// What a browser sends, read without trust: `application/x-www-form-urlencoded` bodies, the
// Cookie header, and the event form's fields checked one by one with the readers `cp290 event
// set` uses, so that each error stands beside its field. Pure.
#pragma once

#include "tool/client/config.h"
#include "tool/serve/request.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvo::web {

// `a=1&b=x%20y`: names and values decoded (`+` is a space). None for a malformed escape or a
// name given twice.
std::optional<std::map<std::string, std::string>> PARSE_FORM(std::string_view body);
// `a=1; b=2`: the value of `name`, or empty.
std::string COOKIE_VALUE(std::string_view header, std::string_view name);

// The event form: slot, mode, days (not for today and tomorrow), time, units, function and a
// level for dim. The request of `cp290 event set` (and its words), or the errors by field name.
struct EventForm {
    serve::EventSet event;
    std::vector<std::string> argv; // event set SLOT MODE [DAYS] HH:MM UNITS FUNCTION [LEVEL]
    std::map<std::string, std::string> errors; // field: what is wrong
};
EventForm CHECK_EVENT_FORM(const std::map<std::string, std::string>& fields,
                           const tool::Config& config);

} // namespace halvo::web
