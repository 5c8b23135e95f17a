#pragma once
// The ANSI code page of a locale, and whole-text forms of the decoding and joining.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

// ICU's name of the Windows ANSI code page that goes with a locale name such
// as "ru_RU.UTF-8"; "windows-1252" for C, POSIX and every unlisted language.
QByteArray AnsiCodePageForLocale(QByteArrayView locale);

// The ANSI code page of this process's locale (LC_ALL, else LC_CTYPE, else
// LANG), read once.
QByteArray AnsiCodePage();

// For the whole-file caller, until it streams: the same stages over one text.
// A template file's text by its byte-order mark: UTF-16 in either order,
// UTF-8, or else the ANSI code page. Throws FileError naming the path for a
// UTF-8 body that is not valid UTF-8.
QString DecodeTemplateBytes(QByteArrayView bytes, const QString &path);

// The text split at CR, LF and CR LF and joined again with CR LF after every
// line, the last one included. Already joined text comes back as it is.
QString JoinLinesWithCrLf(QString text);
