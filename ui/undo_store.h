#pragma once
// The old content of the files that the last Convert changed, kept for an undo.

#include "template_conversion.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

class QTemporaryDir;

// The old bytes wait in a folder of this window's own under
// $XDG_STATE_HOME/template-converter/. The folder is locked while its window
// lives, so that a later start can tell the folder of a window that crashed
// and remove it.
class UndoStore
{
public:
    UndoStore();
    ~UndoStore();
    UndoStore(const UndoStore &) = delete;
    UndoStore &operator=(const UndoStore &) = delete;

    // Forgets the recorded files and removes their old bytes.
    void Clear();
    // A new path for a file's old bytes; empty when the state folder cannot
    // be written, so that conversions go on without an undo.
    QString NewCopyPath();
    // The conversion changed `path`, kept its old bytes at `copyPath` and
    // left the file as `result` describes.
    void Record(const QString &path, const QString &copyPath, const FileIdentity &result);
    bool IsEmpty() const { return entries_.empty(); }

    struct Outcome {
        QStringList restored;
        QStringList changed; // changed or removed since: left alone
        QStringList failures; // messages; these stay recorded for another try
    };
    // Puts every recorded file back to its old bytes, the last one first.
    Outcome Undo();

private:
    struct Entry {
        QString path, copyPath;
        FileIdentity result;
    };

    std::unique_ptr<QTemporaryDir> folder_;
    int lock_ = -1;
    int copies_ = 0;
    std::vector<Entry> entries_;
};
