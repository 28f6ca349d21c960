// SPDX-License-Identifier: GPL-3.0-or-later
// The whole shrink path as the program runs it: the converter's own main()
// (built here under another name) on "-resize P% P% -o OUTPUT INPUT", with
// what it prints on stderr captured and checked.
//
// The capture is of descriptor 2 itself, as a caller of the real program sees
// it: codec libraries print there, and the converter sends it to /dev/null
// while they work. So libFuzzer's own output and the sanitizers' reports move
// to a copy of the real stderr (-close_fd_mask=2), and findings go to another.
#include "harness.h"

#include "exitcodes.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

int vellumdropConvertMain(int argc, char** argv);

namespace {

/// The line the converter must print for a failure, up to the reason.
std::string failurePrefix(const std::string& input)
{
    return std::string(kLinePrefix) + kCannotShrink + input + ": ";
}

/// Runs `call` with descriptor 2 going into `capture`, and returns what was written there.
template<typename Call> std::string capturingStderr(int capture, Call call)
{
    if (ftruncate(capture, 0) != 0 || lseek(capture, 0, SEEK_SET) != 0)
        fuzzFinding("cannot reset the stderr capture");
    std::fflush(stderr);
    const int saved = dup(STDERR_FILENO);
    dup2(capture, STDERR_FILENO);
    call();
    std::fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);
    std::string text(size_t(lseek(capture, 0, SEEK_CUR)), '\0');
    if (!text.empty() && pread(capture, text.data(), text.size(), 0) != ssize_t(text.size()))
        fuzzFinding("cannot read the stderr capture");
    return text;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    fuzzReportFd(); // the real stderr, copied before libFuzzer discards descriptor 2
    static std::vector<char*> args(*argv, *argv + *argc);
    static char closeStderr[] = "-close_fd_mask=2";
    args.insert(args.begin() + 1, closeStderr);
    args.push_back(nullptr);
    *argc = int(args.size()) - 1;
    *argv = args.data();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static FuzzWorkspace workspace;
    workspace.writeInput(data, size);
    const std::string percent = std::to_string(fuzzPercent(size)) + "%";
    std::vector<std::string> args = {"vellumdrop-convert", "-resize",        percent, percent, "-o",
                                     workspace.output(),   workspace.input()};
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    // The converter installs its own cleanup on these; the fuzzer's are put back.
    struct sigaction saved[3];
    const int signals[3] = {SIGINT, SIGTERM, SIGHUP};
    for (int i = 0; i < 3; ++i)
        sigaction(signals[i], nullptr, &saved[i]);
    static const int capture = memfd_create("vellumdrop-fuzz-stderr", MFD_CLOEXEC);
    if (capture < 0)
        fuzzFinding("cannot create the stderr capture");
    int code = 0;
    const std::string err =
        capturingStderr(capture, [&] { code = vellumdropConvertMain(int(argv.size()) - 1, argv.data()); });
    for (int i = 0; i < 3; ++i)
        sigaction(signals[i], &saved[i], nullptr);

    if (code == 0) {
        // A success may carry one note; nothing else.
        const std::string note = std::string(kLinePrefix) + kNoteOn + workspace.input() + ": ";
        if (!err.empty() && (err.compare(0, note.size(), note) != 0 || err.find('\n') != err.size() - 1))
            fuzzFinding("success, but stderr says: " + err);
        unsigned char head[32] = {};
        std::memcpy(head, data, std::min(size, sizeof head));
        workspace.checkSuccess(sniffFormat(head, std::min(size, sizeof head)));
    } else {
        const std::string prefix = failurePrefix(workspace.input());
        if (err.compare(0, prefix.size(), prefix) != 0 || err.empty() || err.back() != '\n')
            fuzzFinding("exit " + std::to_string(code) + " without the one error line: \"" + err + "\"");
        const std::string reason = err.substr(prefix.size(), err.size() - prefix.size() - 1);
        workspace.checkFailure(code, reason);
    }
    workspace.checkClean();
    return 0;
}
