// The whole shrink path as the program runs it: the converter's own main()
// (built here under another name) on "-resize P% P% -o OUTPUT INPUT", with
// what it prints on stderr captured and checked.
#include "harness.h"

#include "exitcodes.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

int vellumdropConvertMain(int argc, char** argv);

namespace {

/// The line the converter must print for a failure, up to the reason.
std::string failurePrefix(const std::string& input)
{
    return std::string(kLinePrefix) + kCannotShrink + input + ": ";
}

} // namespace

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
    // Sanitizer reports go to the descriptor, not through stdio, so they still show.
    char* text = nullptr;
    size_t length = 0;
    FILE* captured = open_memstream(&text, &length);
    FILE* const realStderr = stderr;
    stderr = captured;
    const int code = vellumdropConvertMain(int(args.size()), argv.data());
    stderr = realStderr;
    std::fclose(captured);
    const std::string err(text, length);
    std::free(text);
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
