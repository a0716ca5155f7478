// The event file: the event table on disk under a typed name with ".X10" appended (the format
// is in protocol/event_file_bytes.h). Menu 9 saves the table to a file, menu 10 restores a file
// into the table and the device.
//
// A save writes the whole file and commits it; a failed write or commit is reported and the
// file of that name keeps its old contents. A restore reads and checks the whole file before it
// touches the device: a file that ends early or cannot be read is reported and changes nothing.
#pragma once

#include "context/context.h"

#include <memory>

namespace halvo {

// The open event file of one save (OUT) or one restore (IN); the other one stays null.
struct EventFile {
    std::unique_ptr<EventFileOut> OUT;
    std::unique_ptr<EventFileIn> IN;
};

// Asks for a file name until one creates (create = true, into file.OUT) or opens (into
// file.IN). The typed name goes into FILE_NAME / FILE_NAME_LENGTH (at most 40 characters; the
// rest of a longer line stays in the input); the file's name is that and ".X10".
void GET_FILENAME(Context& ctx, bool create, EventFile& file);
// Menu 9.
void SAVE_EVENTS(Context& ctx);
// Menu 10.
void RESTORE_EVENTS(Context& ctx);

} // namespace halvo
