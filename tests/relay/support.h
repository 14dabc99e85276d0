#pragma once

// Shared by the relay tests: running a task to its end and reading what it threw.

#include "FakePlatform.h"
#include "Relay.h"
#include "Task.h"

#include <gtest/gtest.h>

#include <QString>

#include <memory>
#include <ostream>

namespace corvane {

inline void PrintTo(const Service::Failure& failure, std::ostream* out)
{
    *out << failure.what();
    if (const auto* tooLong = std::get_if<Service::Failure::TooLong>(&failure.which()))
        *out << "(max " << tooLong->max << ")";
    if (const auto* unreachable = std::get_if<Service::Failure::Unreachable>(&failure.which())) {
        using Cause = Service::Failure::Unreachable::Cause;
        *out << (unreachable->cause == Cause::noRelay ? "(no relay)" : unreachable->cause == Cause::keyring ? "(keyring)" : "(network)");
    }
    if (const auto* limit = std::get_if<Service::Failure::Limit>(&failure.which())) {
        *out << "(why " << limit->why.toStdString() << ", resets "
             << (limit->resets ? limit->resets->toString(Qt::ISODateWithMs).toStdString() : "none") << ")";
    }
}

namespace test {

struct Outcome {
    bool finished = false;
    std::exception_ptr error;

    // The relay failure thrown, if any.
    std::optional<Service::Failure> failure() const
    {
        if (!error)
            return std::nullopt;
        try {
            std::rethrow_exception(error);
        } catch (const Service::Failure& failure) {
            return failure;
        } catch (...) {
            return std::nullopt;
        }
    }
    template <class E>
    bool threw() const
    {
        if (!error)
            return false;
        try {
            std::rethrow_exception(error);
        } catch (const E&) {
            return true;
        } catch (...) {
            return false;
        }
    }
};

// Starts the task as a job and drives the event loop until it ends.
inline Outcome finish(Task<void> task, int timeoutMs = 20000)
{
    auto outcome = std::make_shared<Outcome>();
    Job::start(std::move(task), [outcome](std::exception_ptr error) {
        outcome->finished = true;
        outcome->error = error;
    });
    runUntil([&] { return outcome->finished; }, timeoutMs);
    return *outcome;
}

} // namespace test
} // namespace corvane
