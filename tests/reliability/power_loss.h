#pragma once
// For tests: the disk as a power cut would leave it. While a PowerLossDisk
// lives, the seam tells it of every flush; it then answers what the folders
// it watches would hold if power were cut now: a file's bytes as of its last
// flush, and a folder's names (a rename, a link, an unlink) as of the
// folder's last flush.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace sys {

class PowerLossDisk
{
public:
    struct File {
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        std::string bytes;
    };
    // Per folder, as given, its names and what each holds.
    using Image = std::map<std::filesystem::path, std::map<std::string, File>>;

    // What the folders hold now counts as on the disk. `atPoint`, when given,
    // runs before every flush, rename, link, unlink and write, with the call's
    // name: where a test cuts power.
    PowerLossDisk(std::vector<std::filesystem::path> folders,
                  std::function<void(const char *call)> atPoint);
    ~PowerLossDisk();
    PowerLossDisk(const PowerLossDisk &) = delete;
    PowerLossDisk &operator=(const PowerLossDisk &) = delete;

    // Watches a folder made since (empty, then: nothing in it is durable yet).
    void watch(const std::filesystem::path &folder);

    // What the folders would hold after a power cut now. With `written`,
    // every byte written reached the disk too (the kernel may write back
    // before any flush); names stay as their folder's flush left them.
    Image cutNow(bool written) const;

private:
    using Key = std::pair<std::uint64_t, std::uint64_t>;
    static void told(const char *call, int fd, bool done);
    void flushed(int fd);
    std::map<std::string, Key> namesNow(const std::filesystem::path &folder) const;

    std::vector<std::filesystem::path> watched;
    std::function<void(const char *)> point;
    mutable std::recursive_mutex mutex;
    std::map<Key, std::string> durable; // bytes as of the last flush
    std::map<std::filesystem::path, std::map<std::string, Key>> durableNames;
};

} // namespace sys
