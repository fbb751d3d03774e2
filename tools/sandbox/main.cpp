// brenlow-sandbox: runs the local emulator of Apple's upload services and the product hosts on 127.0.0.1.

#include "SandboxServer.h"

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>

namespace {

// Where the demo keys' .p8 is written at start (the sandbox's key pair, made fresh each time unless
// --api-key-file names one).
std::filesystem::path demoKeyFolder() {
    // The overload with an error code does not throw. On failure it returns an empty path, and the
    // folder is then relative to the working directory.
    std::error_code ec;
    return std::filesystem::temp_directory_path(ec) / "brenlow-sandbox" / "private_keys";
}

// A key id of ABC gives AuthKey_ABC.p8. The help text and the code that writes the files both call
// this, so the paths they show and use agree.
std::filesystem::path demoKeyPath(std::string_view keyId) {
    return demoKeyFolder() / ("AuthKey_" + std::string(keyId) + ".p8");
}

void printHelp() {
    std::cout
        << "Usage: brenlow-sandbox [options]\n"
           "\n"
           "A local, strict stand-in for Apple's content-delivery services, App Store Connect's "
           "build-upload\n"
           "routes and upload operations, and the product's web hosts. Binds 127.0.0.1 only.\n"
           "\n"
           "Options:\n"
           "  --port N             port to listen on (0 picks a free one; the chosen port is printed)\n"
           "  --tls                serve HTTPS with a certificate made at start for 127.0.0.1 and localhost\n"
           "  --cert-out FILE      write that certificate (PEM) to FILE so a client can trust it\n"
           "  --range-size BYTES   bytes per upload operation (default 5242880)\n"
           "  --put-delay-ms MS    pause before answering each PUT (default 0)\n"
           "  --stall-ms MS        how long put-stall holds a PUT's answer (default 60000)\n"
           "  --connection-rate B  request bodies at most B bytes/s per connection (default unlimited)\n"
           "  --link-rate B        request bodies at most B bytes/s over all connections together\n"
           "  --answer-delay-ms MS pause before every answer (a long link's round trip)\n"
           "  --connection-delay-ms MS\n"
           "                       pause before a new connection is served (a handshake's round trips)\n"
           "  --fail-part N:KIND[,N:KIND...]\n"
           "                       a fault on part N of the IPA, first attempt only; KIND is reset (closed\n"
           "                       mid-body), 500, 503 (with Retry-After: 1), 408, 429 (with Retry-After:\n"
           "                       2), stall (body not read) or 403\n"
           "  --scenario NAME      switch a fault on; may be given several times (see below)\n"
           "  --demo               preload the demo account demo@example.com (app-specific password\n"
           "                       abcd-efgh-ijkl-mnop), its provider, the app com.example.demo, the\n"
           "                       demo API keys below and a signing team DEMOTEAM01 (one valid and one\n"
           "                       expired distribution certificate, the bundle ids com.example.demo and\n"
           "                       com.example.notes, three devices, one of them disabled)\n"
           "  --api-key-file FILE  a .p8 (PKCS#8 PEM P-256 key) whose key pair verifies API tokens, instead\n"
           "                       of a pair made at start\n"
           "  --processing-reads N reads of a committed public build upload that still see PROCESSING\n"
           "                       (default 0)\n"
           "  --help               show this text\n"
           "\n"
           "Served: the producer and software JSON-RPC services under /WebObjects/MZLabelService.woa/json/,\n"
           "App Store Connect under /iris/provider/{providerPublicId}/v1/ (also below\n"
           "/MZContentDeliveryService), upload operations under /sandbox/upload/, /uploader/version.json,\n"
           "and, in Chinese or English after Accept-Language, the pages /terms.html, /privacy.html, "
           "/account,\n"
           "/recovery and /qq-download. Every request is checked; violations are printed as they occur.\n"
           "A verdict line is printed for each build upload whose files are all committed.\n"
           "The public App Store Connect API (API keys, JSON Web Tokens) is served under "
        << sandbox::publicApiPrefix << "/v1/.\n"
        << "\n"
           "Demo API keys (with --demo), both signed with the sandbox's key pair:\n"
           "  team key        key id "
        << sandbox::demoApiKeyId << ", issuer id " << sandbox::demoApiIssuerId
        << "\n"
           "  individual key  key id "
        << sandbox::demoIndividualKeyId
        << "\n"
           "  .p8 written at start to "
        << demoKeyPath(sandbox::demoApiKeyId).string() << "\n                  and "
        << demoKeyPath(sandbox::demoIndividualKeyId).string()
        << "\n"
           "  e.g. brenlow-cli upload --ipa App.ipa --api-key-id "
        << sandbox::demoApiKeyId << " --api-issuer-id " << sandbox::demoApiIssuerId
        << " \\\n        --api-key-file " << demoKeyPath(sandbox::demoApiKeyId).string()
        << " --api-url http://127.0.0.1:8765" << sandbox::publicApiPrefix
        << "\n"
           "\n"
           "Scenarios:\n";
    for (const auto& info : sandbox::allScenarios()) {
        std::string name(info.name);
        // Pads the name with spaces to a column of 26, or to one more than its length if it is
        // longer: a name of 10 characters gets 16 spaces, one of 30 gets a single space, so name
        // and description do not run together.
        name.resize(std::max<std::size_t>(name.size() + 1, 26), ' ');
        std::cout << "  " << name << info.description << "\n";
    }
}

// Ends the process with status 2, which tells wrong usage from a failed start, where main returns
// 1. Being noreturn, it lets number() end in its catch block without a return value.
[[noreturn]] void usageError(const std::string& text) {
    std::cerr << "brenlow-sandbox: " << text << " (see --help)\n";
    std::exit(2);
}

// Reads the value after the flag at argv[i] and moves i onto it, so that the ++i of main's loop
// goes on to the next option.
long long number(int& i, int argc, char** argv) {
    const std::string flag = argv[i];
    if (i + 1 >= argc) {
        usageError(flag + " needs a value");
    }
    try {
        std::size_t used = 0;
        const long long value = std::stoll(argv[++i], &used);
        // std::stoll stops at the first character that is no digit: for "12x" it gives 12 with
        // used at 2, and the length of 3 exposes the rest. The exception thrown here meets those
        // of stoll for text and for overflow in the catch below, so they share one message.
        if (used != std::string(argv[i]).size() || value < 0) {
            throw std::invalid_argument(flag);
        }
        return value;
    } catch (const std::exception&) {
        usageError(flag + " needs a non-negative whole number");
    }
}

} // namespace

int main(int argc, char** argv) {
    sandbox::SandboxOptions options;
    std::vector<sandbox::Scenario> scenarios;
    std::vector<sandbox::PartFaultRule> partFaults;
    bool demo = false;
    std::string certOut;
    // Options with a text value test i + 1 < argc in their condition, so one standing last without
    // its value falls through to the final else. Numeric options leave that test to number(),
    // which names the missing value.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            printHelp();
            return 0;
        } else if (arg == "--port") {
            const auto port = number(i, argc, argv);
            // Compared while still a long long, so that a huge value is rejected before the cast
            // to int could change it. 0 passes and asks for a free port.
            if (port > 65535) {
                usageError("--port must be at most 65535");
            }
            options.port = static_cast<int>(port);
        } else if (arg == "--tls") {
            options.tls = true;
        } else if (arg == "--cert-out" && i + 1 < argc) {
            certOut = argv[++i];
        } else if (arg == "--range-size") {
            options.rangeSize = number(i, argc, argv);
            // number() lets 0 through, which is meaningful for the delays but not for the size of
            // an upload operation.
            if (options.rangeSize == 0) {
                usageError("--range-size must be positive");
            }
        } else if (arg == "--put-delay-ms") {
            options.putDelayMs = static_cast<int>(number(i, argc, argv));
        } else if (arg == "--stall-ms") {
            options.stallMs = static_cast<int>(number(i, argc, argv));
        } else if (arg == "--connection-rate") {
            options.connectionRate = number(i, argc, argv);
        } else if (arg == "--link-rate") {
            options.linkRate = number(i, argc, argv);
        } else if (arg == "--answer-delay-ms") {
            options.answerDelayMs = static_cast<int>(number(i, argc, argv));
        } else if (arg == "--connection-delay-ms") {
            options.connectionDelayMs = static_cast<int>(number(i, argc, argv));
        } else if (arg == "--fail-part" && i + 1 < argc) {
            const auto rules = sandbox::parsePartFaults(argv[++i]);
            if (!rules) {
                usageError(std::string("--fail-part needs N:KIND[,N:KIND...], not ") + argv[i]);
            }
            // Rules add up when --fail-part is given several times, in the order of the command
            // line.
            partFaults.insert(partFaults.end(), rules->begin(), rules->end());
        } else if (arg == "--scenario" && i + 1 < argc) {
            const auto scenario = sandbox::scenarioFromName(argv[++i]);
            if (!scenario) {
                usageError(std::string("unknown scenario ") + argv[i]);
            }
            scenarios.push_back(*scenario);
        } else if (arg == "--api-key-file" && i + 1 < argc) {
            options.apiKeyFile = argv[++i];
        } else if (arg == "--processing-reads") {
            options.processingReads = static_cast<int>(number(i, argc, argv));
        } else if (arg == "--demo") {
            demo = true;
        } else {
            usageError("unknown or incomplete option " + arg);
        }
    }

    // Block the stop signals before any server thread exists, so that only sigwait below receives them.
    // A shell starts background commands with SIGINT ignored; the sandbox must still stop on it.
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // Threads started later inherit this mask. A stop signal that arrives during the start stays
    // pending, and the loop at the end takes it on its first wait.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    // The pointer lets the server be constructed inside the try and live on after it. An exception
    // from the constructor is reported as a usage error with status 2, one from start() with
    // status 1.
    std::unique_ptr<sandbox::SandboxServer> made;
    try {
        made = std::make_unique<sandbox::SandboxServer>(options);
    } catch (const std::exception& e) {
        usageError(e.what());
    }
    sandbox::SandboxServer& server = *made;
    // Demo data, scenarios and part faults are all set before start(), so the first request
    // already meets them.
    if (demo) {
        server.loadDemoData();
        // The demo keys' .p8, readable by the owner only, where --help says it is.
        std::error_code ec;
        std::filesystem::create_directories(demoKeyFolder(), ec);
        // Both files hold the same private key; the key id in the file name is what tells the two
        // demo keys apart.
        for (const auto keyId : {sandbox::demoApiKeyId, sandbox::demoIndividualKeyId}) {
            const auto path = demoKeyPath(keyId);
            // Removing the old entry first means that a new file is made, instead of writing into
            // one left by an earlier run with whatever permissions it had.
            std::filesystem::remove(path, ec);
            // The temporary stream closes at the end of this statement, so the text is on file
            // before the permissions are set.
            std::ofstream(path) << server.apiKeyPem();
            std::filesystem::permissions(
                path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write, ec);
            std::cout << "demo API key " << keyId << ": " << path.string() << std::endl;
        }
    }
    for (auto s : scenarios) {
        server.enable(s);
    }
    server.failParts(partFaults);
    server.setBuildFinishedListener([](const std::string& line) { std::cout << line << std::endl; });
    try {
        server.start();
    } catch (const std::exception& e) {
        std::cerr << "brenlow-sandbox: " << e.what() << "\n";
        return 1;
    }
    if (!certOut.empty()) {
        // Written before the "listening" line is printed, so a script that waits for that line can
        // read the certificate straight after it.
        std::ofstream(certOut) << server.certificatePem();
    }
    // With --port 0 this is where the chosen port becomes known. std::endl flushes, so a reader at
    // the other end of a pipe sees the line at once.
    std::cout << "brenlow-sandbox listening on " << server.baseUrl() << " (port " << server.port() << ")"
              << std::endl;

    // Violations are printed as they come; a small poll keeps the signal wait simple.
    std::size_t shown = 0;
    // The second field is in nanoseconds: 200 * 1000 * 1000 is 0.2 seconds, the longest that a new
    // violation waits before a look at the list.
    timespec tick{0, 200 * 1000 * 1000};
    for (;;) {
        // Gives the signal's number, or -1 when the tick runs out, and neither test below matches
        // -1, so the loop goes on.
        const int sig = sigtimedwait(&stopSignals, nullptr, &tick);
        const auto violations = server.violations();
        // shown counts the violations printed so far and relies on the list growing at its end:
        // with 3 shown and 5 in the list, entries 3 and 4 are printed. This precedes the check for
        // a stop signal, so the last round still prints what had come in.
        for (; shown < violations.size(); ++shown) {
            std::cout << "violation: " << violations[shown] << std::endl;
        }
        if (sig == SIGINT || sig == SIGTERM) {
            break;
        }
    }
    // The server is stopped before the count is read, so the figure printed covers the whole run.
    server.stop();
    std::cout << "connections opened: " << server.connectionsOpened() << std::endl;
    std::cout << "brenlow-sandbox stopped" << std::endl;
    return 0;
}
