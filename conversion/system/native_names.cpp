// By hand: Qt's decoders turn every invalid byte into the same U+FFFD.
#include "native_names.h"

namespace {

constexpr char16_t EscapeBase = 0xDC00; // + a byte from 0x80 to 0xFF

// The length of the valid UTF-8 sequence at the start of `bytes`, 0 when
// there is none: no overlong forms, no surrogates, nothing past U+10FFFF.
qsizetype validSequence(QByteArrayView bytes)
{
    const auto at = [&](qsizetype i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char lead = at(0);
    if (lead < 0x80)
        return 1;
    qsizetype length = 0;
    unsigned char low = 0x80, high = 0xBF; // the second byte's range
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0;
        if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90;
        if (lead == 0xF4)
            high = 0x8F;
    } else {
        return 0;
    }
    if (bytes.size() < length || at(1) < low || at(1) > high)
        return 0;
    for (qsizetype i = 2; i < length; ++i) {
        if (at(i) < 0x80 || at(i) > 0xBF)
            return 0;
    }
    return length;
}

} // namespace

QString FileNameFromNative(QByteArrayView name)
{
    QString text;
    text.reserve(name.size());
    qsizetype valid = 0; // start of the run of valid bytes not yet decoded
    qsizetype i = 0;
    while (i < name.size()) {
        const qsizetype length = validSequence(name.sliced(i));
        if (length > 0) {
            i += length;
            continue;
        }
        text += QString::fromUtf8(name.sliced(valid, i - valid));
        text += QChar(char16_t(EscapeBase + static_cast<unsigned char>(name[i])));
        valid = ++i;
    }
    text += QString::fromUtf8(name.sliced(valid));
    return text;
}

QByteArray NativeFileName(QStringView name)
{
    QByteArray bytes;
    bytes.reserve(name.size());
    qsizetype plain = 0; // start of the run without escapes not yet encoded
    for (qsizetype i = 0; i < name.size(); ++i) {
        const char16_t c = name[i].unicode();
        if (c < EscapeBase + 0x80 || c > EscapeBase + 0xFF)
            continue;
        bytes += name.sliced(plain, i - plain).toUtf8();
        bytes += char(c - EscapeBase);
        plain = i + 1;
    }
    bytes += name.sliced(plain).toUtf8();
    return bytes;
}
