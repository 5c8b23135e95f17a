#pragma once
// File names as the system has them (bytes) and as Qt text, without loss:
// bytes that are not UTF-8 stand as the lone surrogates U+DC80 to U+DCFF, so
// that two names that differ only there stay two names.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

QString FileNameFromNative(QByteArrayView name);
QByteArray NativeFileName(QStringView name);
