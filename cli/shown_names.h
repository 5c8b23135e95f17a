#pragma once
// Names and messages made safe for a terminal or a log: control characters
// (C0, DEL, C1) and bytes that are not UTF-8 are quoted as a shell would
// read them back, 'a'$'\n''b', so that a name can neither move the cursor
// nor make a line of its own. Text is as native_names.h maps it, where a
// byte that is not UTF-8 stands as U+DC80..U+DCFF.

#include <string>
#include <string_view>
#include <vector>

// Whether `text` holds anything a terminal would not show as it is.
bool NeedsQuoting(std::u16string_view text);

// The name as it is when nothing in it needs quoting; else all of it in the
// shell's quotes, $'...' for what cannot be shown.
std::u16string QuotedName(std::u16string_view name);

// `message` with each of `names` in it quoted where it needs quoting (the
// double or single quotes around it give way to the shell's), and anything
// else that needs it escaped where it stands.
std::u16string SafeMessage(std::u16string_view message, std::vector<std::u16string> names = {});
