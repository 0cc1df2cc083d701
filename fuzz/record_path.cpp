// libFuzzer target: recording paths given to record_start and save_last on a
// streaming engine. Every path lies in a directory made for the run under
// the system's temporary directory (lmx-fuzz-record-<pid>-*, so that scripts/fuzz
// can remove it after a crash): the input's bytes follow "<dir>/", with
// every ".." component turned into "__" so that no path leaves it. The files
// an input makes are removed before the next one, the directory at exit.
// Input: save_last's seconds (double) and moment (int64), then the path's
// bytes up to the first zero byte (at most 4200).
#include <ftw.h>

#include <cstdio>
#include <cstdlib>

#include "fuzz/fuzz_support.h"

namespace {

int remove_entry(const char* path, const struct stat*, int, struct FTW*) { return std::remove(path); }

// The run's directory; empty() removes what is in it.
class ScratchDirectory {
public:
    ScratchDirectory() {
        const char* tmp = std::getenv("TMPDIR");
        path_ = std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") + "/lmx-fuzz-record-" +
                std::to_string(getpid()) + "-XXXXXX";
        lmx_fuzz::check(mkdtemp(path_.data()) != nullptr);
    }
    ~ScratchDirectory() { nftw(path_.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS); }

    void empty() const {
        nftw(path_.c_str(), [](const char* path, const struct stat*, int, struct FTW* at) {
            return at->level == 0 ? 0 : std::remove(path);
        }, 16, FTW_DEPTH | FTW_PHYS);
    }

    // `relative` inside the directory, its ".." components made harmless.
    std::string inside(std::string relative) const {
        for (size_t at = relative.find(".."); at != std::string::npos; at = relative.find("..", at + 2)) {
            const bool starts = at == 0 || relative[at - 1] == '/';
            const bool ends = at + 2 == relative.size() || relative[at + 2] == '/';
            if (starts && ends) relative.replace(at, 2, "__");
        }
        return path_ + "/" + relative;
    }

private:
    std::string path_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static lmx_fuzz::Engine engine("record_path", true);
    static const ScratchDirectory directory;
    lmx_fuzz::Input input(data, size);
    const auto seconds = input.take<double>();
    const auto moment = input.take<int64_t>();
    const std::string path = directory.inside(input.text(4200));

    lmx_fuzz::check_code(lmx_engine_record_start(engine.get(), path.c_str()));
    lmx_fuzz::check_code(lmx_engine_record_stop(engine.get()));
    lmx_fuzz::check_code(lmx_engine_save_last(engine.get(), path.c_str(), seconds, moment));
    engine.check_alive();
    directory.empty();
    return 0;
}
