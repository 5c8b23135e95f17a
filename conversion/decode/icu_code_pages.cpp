// Code pages through ICU: converters, single-byte tables built from them.
#include "decode/system_code_pages.h"

#include <unicode/localpointer.h>
#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>

#include <array>
#include <cstring>
#include <map>
#include <mutex>
#include <stdexcept>

namespace {

// A byte that the code page leaves unassigned becomes the character of the
// same number, so that decoding 8-bit text neither fails nor loses a byte.
void keepUnassignedBytes(const void *, UConverterToUnicodeArgs *args, const char *bytes,
                         int32_t length, UConverterCallbackReason reason, UErrorCode *status)
{
    if (reason > UCNV_IRREGULAR)
        return; // reset, close or clone: nothing to write
    *status = U_ZERO_ERROR;
    for (int32_t i = 0; i < length && U_SUCCESS(*status); ++i) {
        const UChar same = static_cast<unsigned char>(bytes[i]);
        ucnv_cbToUWriteUChars(args, &same, 1, 0, status);
    }
}

// Throws std::runtime_error naming what failed when the status is a failure.
void checkIcuStatus(UErrorCode status, const char *what, const std::string &codePage)
{
    if (U_FAILURE(status))
        throw std::runtime_error(std::string(what) + " " + codePage + ": " + u_errorName(status));
}

// A converter that keeps a byte the code page leaves unassigned as the
// character of the same number. Throws std::runtime_error when ICU has no
// converter for the name.
icu::LocalUConverterPointer openConverter(const std::string &codePage)
{
    UErrorCode status = U_ZERO_ERROR;
    icu::LocalUConverterPointer converter(ucnv_open(codePage.c_str(), &status));
    checkIcuStatus(status, "ICU has no converter for", codePage);
    ucnv_setToUCallBack(converter.getAlias(), keepUnassignedBytes, nullptr, nullptr, nullptr,
                        &status);
    checkIcuStatus(status, "ICU cannot set the callback for", codePage);
    return converter;
}

// ICU's table for code page 932 comes from IBM and moves the control codes
// 0x1A, 0x1C and 0x7F into each other's places; Windows maps every byte
// below 0x80 to itself. None of the three is part of a double-byte
// character there, so each can be put back wherever it stands.
void restoreMovedControlCodes(char16_t *units, std::ptrdiff_t count)
{
    for (std::ptrdiff_t i = 0; i < count; ++i) {
        char16_t &c = units[i];
        if (c == u'\x1C')
            c = u'\x1A';
        else if (c == u'\x7F')
            c = u'\x1C';
        else if (c == u'\x1A')
            c = u'\x7F';
    }
}

using ByteTable = std::array<char16_t, 256>;

} // namespace

const char16_t *SingleByteTable(const std::string &codePage)
{
    static std::mutex mutex;
    static std::map<std::string, std::unique_ptr<ByteTable>, std::less<>> tables;
    const std::lock_guard lock(mutex);
    if (const auto known = tables.find(codePage); known != tables.end())
        return known->second ? known->second->data() : nullptr;

    const icu::LocalUConverterPointer converter = openConverter(codePage);
    std::unique_ptr<ByteTable> table;
    if (ucnv_getMaxCharSize(converter.getAlias()) == 1) {
        table = std::make_unique<ByteTable>();
        for (int b = 0; b < 256; ++b) {
            ucnv_resetToUnicode(converter.getAlias());
            const char byte = char(b);
            const char *source = &byte;
            UChar decoded[4];
            UChar *target = decoded;
            UErrorCode status = U_ZERO_ERROR;
            ucnv_toUnicode(converter.getAlias(), &target, decoded + 4, &source, source + 1, nullptr,
                           true, &status);
            checkIcuStatus(status, "ICU cannot decode a byte of", codePage);
            if (target - decoded != 1)
                throw std::runtime_error("a byte is not one character in " + codePage);
            (*table)[std::size_t(b)] = decoded[0];
        }
    }
    const char16_t *units = table ? table->data() : nullptr;
    tables.emplace(codePage, std::move(table));
    return units;
}

struct MultiByteDecoder::State {
    std::string codePage;
    icu::LocalUConverterPointer converter;
    bool restoreControlCodes;
};

MultiByteDecoder::MultiByteDecoder(const std::string &codePage)
    : state(new State{codePage, openConverter(codePage), codePage == "windows-932"})
{}

MultiByteDecoder::~MultiByteDecoder() = default;

std::ptrdiff_t MultiByteDecoder::decode(const char *from, std::ptrdiff_t count, bool flush,
                                        std::unique_ptr<char16_t[]> &units,
                                        std::ptrdiff_t &capacity)
{
    const char *source = from;
    std::ptrdiff_t produced = 0;
    for (;;) {
        UChar *target = units.get() + produced;
        UErrorCode status = U_ZERO_ERROR;
        ucnv_toUnicode(state->converter.getAlias(), &target, units.get() + capacity, &source,
                       from + count, nullptr, static_cast<UBool>(flush), &status);
        produced = target - units.get();
        if (status != U_BUFFER_OVERFLOW_ERROR) {
            checkIcuStatus(status, "ICU cannot decode", state->codePage);
            break;
        }
        std::unique_ptr<char16_t[]> larger(new char16_t[std::size_t(2 * capacity)]);
        std::memcpy(larger.get(), units.get(), std::size_t(produced) * 2);
        units = std::move(larger);
        capacity *= 2;
    }
    if (state->restoreControlCodes)
        restoreMovedControlCodes(units.get(), produced);
    return produced;
}

std::ptrdiff_t MultiByteDecoder::pending() const
{
    UErrorCode status = U_ZERO_ERROR;
    const int32_t count = ucnv_toUCountPending(state->converter.getAlias(), &status);
    checkIcuStatus(status, "ICU cannot count the bytes held by", state->codePage);
    return count;
}
