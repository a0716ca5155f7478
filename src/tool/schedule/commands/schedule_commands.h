// `cp290 schedule check|export|diff|apply|convert|plot`: the text schedule against the
// interface. Everything is read and resolved before anything is sent; apply uploads once, then
// downloads only the slots that differ and clears the slots the file does not use. It never
// erases the whole table and never changes the base housecode.
#pragma once

#include "tool/cli/command_table.h"

namespace halvo::tool {

CommandList SCHEDULE_COMMANDS();

} // namespace halvo::tool
