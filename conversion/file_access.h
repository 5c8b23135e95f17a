#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <span>

// The whole content of a regular file. Anything else (a folder, a FIFO, a
// device) is refused without blocking. Throws FileError.
QByteArray ReadWholeFile(const QString &path);

// Replaces a file's content with the parts, one after another, so that the
// path holds either the old or the whole new content: a new file beside it
// takes the old one's owner, group and mode and is renamed over it. A file
// with several hard links, or in a folder that allows no new file, is
// rewritten in place instead and put back as it was if the write stops short.
// A symbolic link is followed and stays a link. Throws FileError.
void ReplaceFileContent(const QString &path, std::span<const QByteArrayView> parts);
