// SPDX-License-Identifier: GPL-3.0-or-later
// A tiny program for the process runner's tests: it exits with a given code,
// sleeps, crashes, writes to stderr, or records the arguments it was given;
// with "--serve" it answers conversions as the converter's --serve does.
#include "converter/tempname.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

/// Answers each conversion ("... -o OUTPUT INPUT") by its input's name: "crash" crashes,
/// "garbage" answers nonsense, "fail" fails with exit 3 and a reason; "killed" and "slow"
/// create the converter's temporary file for OUTPUT, then "killed" dies of SIGKILL and "slow"
/// sleeps for a minute (and, as the converter never does, leaves the file when stopped);
/// any other writes this process's id into OUTPUT and succeeds.
int serve()
{
    std::vector<std::string> arguments;
    std::string current;
    for (int c; (c = std::getchar()) != EOF;) {
        if (c != '\0') {
            current.push_back(char(c));
            continue;
        }
        if (!current.empty()) {
            arguments.push_back(current);
            current.clear();
            continue;
        }
        const std::string input = arguments.empty() ? std::string() : arguments.back();
        std::string output;
        for (size_t i = 0; i + 1 < arguments.size(); ++i) {
            if (arguments[i] == "-o")
                output = arguments[i + 1];
        }
        arguments.clear();
        if (input.find("killed") != std::string::npos || input.find("slow") != std::string::npos) {
            if (FILE *temporary = std::fopen(temporaryOutputPath(output, long(getpid())).c_str(), "wb"))
                std::fclose(temporary);
            if (input.find("killed") != std::string::npos)
                std::raise(SIGKILL);
            std::this_thread::sleep_for(std::chrono::minutes(1));
        }
        if (input.find("crash") != std::string::npos)
            std::raise(SIGSEGV);
        if (input.find("garbage") != std::string::npos) {
            std::printf("nonsense\n");
        } else if (input.find("fail") != std::string::npos) {
            const std::string said = "vellumdrop-convert: cannot shrink " + input + ": broken\n";
            std::printf("3 %zu\n%s", said.size(), said.c_str());
        } else {
            FILE *out = std::fopen(output.c_str(), "wb");
            if (out) {
                std::fprintf(out, "%ld", long(getpid()));
                std::fclose(out);
            }
            std::printf("%d 0\n", out ? 0 : 5);
        }
        std::fflush(stdout);
    }
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc < 2)
        return 2;
    const char *what = argv[1];
    if (std::strcmp(what, "--serve") == 0)
        return serve();
    if (std::strcmp(what, "exit") == 0 && argc > 2)
        return std::atoi(argv[2]);
    if (std::strcmp(what, "sleep") == 0 && argc > 2) {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(argv[2])));
        return 0;
    }
    if (std::strcmp(what, "crash") == 0) {
        std::raise(SIGSEGV);
        return 0;
    }
    if (std::strcmp(what, "stderr") == 0 && argc > 2) {
        std::fprintf(stderr, "%s\n", argv[2]);
        return 4;
    }
    if (std::strcmp(what, "args") == 0 && argc > 2) {
        FILE *out = std::fopen(argv[2], "wb");
        if (!out)
            return 3;
        for (int i = 3; i < argc; ++i)
            std::fprintf(out, "%s\n", argv[i]);
        std::fclose(out);
        return 0;
    }
    return 2;
}
