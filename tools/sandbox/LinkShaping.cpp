// Long-distance links and flaky parts: rates, delays, connection counts and faults injected by part.

#include "SandboxImpl.h"

#include <algorithm>
#include <iterator>
#include <thread>
#include <utility>

namespace sandbox {

namespace {

using Clock = std::chrono::steady_clock;

// Runs each accepted connection on a pool large enough for many kept-alive connections at once, after
// the connection delay.
class ShapedQueue final : public httplib::TaskQueue {
public:
    ShapedQueue(SandboxServer::Impl& impl, std::size_t threads)
        : impl_(impl)
        , pool_(threads) {}

    void enqueue(std::function<void()> fn) override {
        {
            std::lock_guard lock(impl_.mutex);
            ++impl_.connectionsOpened;
        }
        pool_.enqueue([this, fn = std::move(fn)] {
            {
                std::unique_lock lock(impl_.mutex);
                impl_.pause(lock, impl_.options.connectionDelayMs, nullptr);
            }
            fn();
        });
    }
    void shutdown() override { pool_.shutdown(); }

private:
    SandboxServer::Impl& impl_;
    httplib::ThreadPool pool_;
};

// Sleeps of less than this are saved up, so that a fast link does not sleep on every 4 KiB.
constexpr auto kSlack = std::chrono::milliseconds(2);
// A schedule that fell behind (a sleep that overran, a busy machine) may catch up this much, so that
// the time lost is not lost for good; an idle link gains no more credit than this.
constexpr auto kCatchUp = std::chrono::milliseconds(20);

} // namespace

httplib::TaskQueue* SandboxServer::Impl::newShapedQueue() {
    return new ShapedQueue(*this, 64);
}

void SandboxServer::Impl::pace(std::size_t n, Clock::time_point& connectionNext) {
    const auto now = Clock::now();
    Clock::time_point until = now;
    const auto duration = [n](std::int64_t rate) {
        return std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(static_cast<double>(n) / static_cast<double>(rate)));
    };
    if (options.connectionRate > 0) {
        connectionNext = std::max(connectionNext, now - kCatchUp) + duration(options.connectionRate);
        until = std::max(until, connectionNext);
    }
    if (options.linkRate > 0) {
        std::lock_guard lock(linkMutex);
        linkNext = std::max(linkNext, now - kCatchUp) + duration(options.linkRate);
        until = std::max(until, linkNext);
    }
    if (until - now > kSlack) {
        std::this_thread::sleep_until(until);
    }
}

std::optional<PartFault> SandboxServer::Impl::takePartFault(const std::string& fileId, std::size_t part) {
    const auto file = files.find(fileId);
    if (file == files.end() || file->second.assetType != "ASSET") {
        return std::nullopt;
    }
    const auto rule = partFaults.find(static_cast<int>(part));
    if (rule == partFaults.end() || !faultsFired.insert({fileId, part}).second) {
        return std::nullopt;
    }
    return rule->second;
}

// The kinds `--fail-part` knows, by name.
constexpr std::pair<std::string_view, PartFault> kPartFaultNames[] = {
    {"reset", PartFault::Reset},   {"500", PartFault::Status500}, {"503", PartFault::Status503},
    {"408", PartFault::Status408}, {"429", PartFault::Status429}, {"stall", PartFault::Stall},
    {"403", PartFault::Status403}};

std::optional<std::vector<PartFaultRule>> parsePartFaults(std::string_view text) {
    std::vector<PartFaultRule> rules;
    while (!text.empty()) {
        const auto comma = text.find(',');
        const std::string_view item = text.substr(0, comma);
        text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
        const auto colon = item.find(':');
        if (colon == std::string_view::npos || colon == 0) {
            return std::nullopt;
        }
        int part = 0;
        for (const char c : item.substr(0, colon)) {
            if (c < '0' || c > '9' || part > 1000000) {
                return std::nullopt;
            }
            part = part * 10 + (c - '0');
        }
        const std::string_view kind = item.substr(colon + 1);
        const auto named = std::find_if(std::begin(kPartFaultNames), std::end(kPartFaultNames),
                                        [kind](const auto& entry) { return entry.first == kind; });
        if (named == std::end(kPartFaultNames)) {
            return std::nullopt;
        }
        const PartFault fault = named->second;
        if (part < 1) {
            return std::nullopt;
        }
        rules.push_back({part, fault});
    }
    return rules;
}

void SandboxServer::failParts(std::vector<PartFaultRule> rules) {
    std::lock_guard lock(impl_->mutex);
    impl_->partFaults.clear();
    for (const auto& rule : rules) {
        impl_->partFaults[rule.part] = rule.fault;
    }
}

std::vector<PartTraffic> SandboxServer::partTraffic() const {
    std::lock_guard lock(impl_->mutex);
    std::vector<PartTraffic> out;
    for (const auto& [key, record] : impl_->parts) {
        out.push_back({key.first, static_cast<int>(key.second), record.bytes, record.puts});
    }
    return out;
}

int SandboxServer::connectionsOpened() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->connectionsOpened;
}

} // namespace sandbox
