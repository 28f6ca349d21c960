// SPDX-License-Identifier: GPL-3.0-or-later
// One format's reader and writer, driven directly: the harness is built once
// per format with VELLUMDROP_FUZZ_CONVERT (the format's convert function) and
// VELLUMDROP_FUZZ_FORMAT (its Format value); see CMakeLists.txt.
#include "harness.h"

#include "cli.h"
#include "failure.h"
#include "formats.h"
#include "job.h"
#include "output.h"

#include <cstdio>
#include <new>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static FuzzWorkspace workspace;
    workspace.writeInput(data, size);
    Options options;
    options.input = workspace.input();
    options.output = workspace.output();
    options.width.value = options.height.value = fuzzPercent(size);

    FILE* input = std::fopen(options.input.c_str(), "rb");
    if (!input)
        fuzzFinding("cannot open the input");
    bool done = false;
    int code = ExitOk;
    std::string reason;
    try {
        AtomicOutput output(options.output);
        Job job{options, input, output, {}};
        VELLUMDROP_FUZZ_CONVERT(job);
        output.commit();
        done = true;
    } catch (const Failure& failure) {
        code = failure.code;
        reason = failure.reason;
    } catch (const std::bad_alloc&) {
        code = ExitInternal;
        reason = "out of memory";
    } catch (const std::exception& error) {
        fuzzFinding(std::string("unexpected exception: ") + error.what());
    }
    std::fclose(input);
    if (done)
        workspace.checkSuccess(Format::VELLUMDROP_FUZZ_FORMAT);
    else
        workspace.checkFailure(code, reason);
    workspace.checkClean();
    return 0;
}
