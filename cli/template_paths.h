#pragma once
// The template files that the command's paths name, folders walked.

#include <QByteArray>
#include <QList>
#include <QString>

struct TemplatePath {
    QByteArray path; // the system's bytes, as given or joined below a given folder
    QString failure; // why the path cannot be converted; empty when it can
};

// Each path in the order given; with `recursive`, a folder stands for the
// *.ptm files below it (any letter case), sorted by their bytes. Symbolic
// links to folders met in the walk are not followed. A folder that cannot be
// read, or one given without `recursive`, comes back with its failure.
QList<TemplatePath> FindTemplates(const QList<QByteArray> &paths, bool recursive);
