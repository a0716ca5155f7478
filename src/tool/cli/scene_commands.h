// The scenes of the config file (tool/client/scene.h) as commands: `cp290 scenes [--json]`
// lists them; `cp290 scene NAME` runs one, step by step, each direct command as `cp290 on`
// sends it and each wait in between, printing every step as it goes; a stop signal ends it
// between two steps (exit 1, with the steps done). Through a daemon (Host::later_work()) the
// daemon runs it and the command returns at once (--wait: it follows the scene to its end), and
// `scene --cancel NAME` stops one under way.
#pragma once

#include "tool/cli/command_table.h"

namespace halvo::tool {

CommandList SCENE_COMMANDS();

// The words a scene's step is shown by as it runs ("porch on", "wait 30 s").
std::string SCENE_STEP_TEXT(const SceneStep& step);

} // namespace halvo::tool
