// Converts one template file, so that the reliability tests can run a
// conversion under limits, as another user, under strace, or kill it.
//
//   convert_one <path> [--people] [--announce]
//
// --announce prints "start" on stdout just before the conversion begins.
// A FileError's message goes to stderr, and the exit code is 1.

#include "template_conversion.h"

#include <cstdio>
#include <cstring>

int main(int argc, char *argv[])
{
    bool people = false;
    bool announce = false;
    const char *path = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--people") == 0)
            people = true;
        else if (std::strcmp(argv[i], "--announce") == 0)
            announce = true;
        else
            path = argv[i];
    }
    if (!path) {
        std::fputs("usage: convert_one <path> [--people] [--announce]\n", stderr);
        return 2;
    }

    if (announce) {
        std::fputs("start\n", stdout);
        std::fflush(stdout);
    }
    try {
        ConvertTemplateFile(QString::fromLocal8Bit(path), people);
    } catch (const FileError &error) {
        std::fprintf(stderr, "%s\n", error.message().toUtf8().constData());
        return 1;
    }
    return 0;
}
