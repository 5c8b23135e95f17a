#pragma once
// Named temporary files removed when SIGTERM, SIGINT or SIGHUP ends the
// process (a logout, Ctrl-C) while they exist.

#include <string_view>

namespace pending {

// From now on the signals remove `name` in `folder` (kept open by the
// caller). False, with errno set, when no more names can be guarded: the
// caller must not create it then.
bool note(int folder, std::string_view name);
// No longer: the name is gone or is no temporary file now.
void clear(std::string_view name);

} // namespace pending
