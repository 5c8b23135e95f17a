#pragma once
// Opening the user's state folder, where copies of old bytes wait.

#include "replace/descriptor.h"

#include <filesystem>

// The user's state folder (StateFolderPath), only when it is the user's own
// and private, since old bytes of templates wait there; never a folder that
// a restart may empty, such as /tmp. With `make`, made (0700) where missing,
// and made private where it is not. Not open, with errno set, when there is
// none such.
Descriptor OpenStateFolder(bool make);

// $TMPDIR, else /tmp: for new content that waits unnamed, never for a copy
// of old bytes.
std::filesystem::path TemporaryFolderPath();
