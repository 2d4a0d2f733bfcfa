#include "host/process.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>

#include "host/errors.h"
#include "host/output_relay.h"

namespace velk::process {
namespace {

std::function<void()> gCompletion;

// "Kind: message", the line of every error of the program's own.
std::string KindLine(const Exception& error) { return std::string(error.Kind()) + ": " + error.what(); }

[[noreturn]] void WriteAndExit(const Exception& error) {
    WriteErrorLine(KindLine(error));
    EndStandardStreams();
    std::_Exit(1);
}

[[noreturn]] void OnUncaughtError() {
    if (std::exception_ptr e = std::current_exception())
        WriteErrorLine(ErrorLine(e));
    else
        WriteErrorLine("Exception: terminated");
    EndStandardStreams();
    std::_Exit(1);
}

}  // namespace

std::string ErrorLine(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const velk::Exception& ex) {
        return KindLine(ex);
    } catch (const std::exception& ex) {
        return std::string("Exception: ") + ex.what();
    } catch (...) {
        return "Exception: unknown error";
    }
}

void WriteErrorLine(const std::string& line) {
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
}

void InstallUncaughtErrorHandler() { std::set_terminate(OnUncaughtError); }

void EndWithError(const Exception& error) {
    // The completion runs once: should it meet the same loss again, the process
    // ends with the first error all the same.
    if (std::function<void()> complete = std::move(gCompletion)) {
        gCompletion = nullptr;
        try {
            complete();
        } catch (...) {
            WriteErrorLine(ErrorLine(std::current_exception()));
        }
    }
    WriteAndExit(error);
}

CompletionOnFatalError::CompletionOnFatalError(std::function<void()> complete) { gCompletion = std::move(complete); }

CompletionOnFatalError::~CompletionOnFatalError() { gCompletion = nullptr; }

}  // namespace velk::process
