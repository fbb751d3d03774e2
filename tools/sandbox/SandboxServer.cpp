#include "SandboxImpl.h"

#include <chrono>
#include <csignal>
#include <ctime>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace sandbox {

namespace {

// The request body size of a streamed PUT, for the request log (handler and logger run on one thread).
thread_local std::size_t streamedBodySize = 0;

// Served at /uploader/version.json from construction until setManifest() replaces it.
const char* const defaultManifest =
    R"({"version":"1.0.0","description":"Brenlow sandbox","download_url_android":"","download_url_ios":"","download_url_windows":"","forceUpdate":false})";

// The web pages the program opens or links to, in the two languages of the program. The page's
// language follows the request's Accept-Language, as a web server of the product would do it.
struct Page {
    // Compared whole with the request's path, so a query string does not matter but a trailing
    // slash does.
    const char* path;
    const char* zhTitle;
    const char* zhText;
    const char* enTitle;
    const char* enText;
};
// A new row is enough to serve a new page, because handleGetOther() scans this table. It does so
// before it looks at redirects and downloads, so a path listed here hides one added under the same
// name.
constexpr Page pages[] = {
    {"/terms.html", "用户协议", "沙盒中的示例页面：真实的用户协议在产品网站上。", "Terms of Service",
     "Sandbox page: the real terms are on the product's web site."},
    {"/privacy.html", "隐私政策", "沙盒中的示例页面：真实的隐私政策在产品网站上。", "Privacy Policy",
     "Sandbox page: the real privacy policy is on the product's web site."},
    // Linked from the wrong-password message: where app-specific passwords are made.
    {"/account", "Apple 账户",
     "沙盒中的 Apple 账户页面。真实环境中，您在此生成 App 专用密码；演示账户的专用密码是 "
     "abcd-efgh-ijkl-mnop。",
     "Apple Account",
     "The sandbox's Apple Account page. For real, this is where you make app-specific passwords; the "
     "demo account's is abcd-efgh-ijkl-mnop."},
    // Linked from the locked-account messages.
    {"/recovery", "账户恢复", "沙盒中的账户恢复页面：真实环境中，您在此解锁或重设 Apple 账户。",
     "Account Recovery",
     "The sandbox's account recovery page: for real, this is where you unlock or reset an "
     "Apple Account."},
    // Opened in the browser by the support button when QQ is not installed.
    {"/qq-download", "下载 QQ", "沙盒中的 QQ 下载页面。", "Download QQ", "The sandbox's QQ download page."},
};

// Whether the highest-ranked language of an Accept-Language header is Chinese. Ties keep the
// order of the header; a missing or unreadable header means English.
bool prefersChinese(const std::string& acceptLanguage) {
    // Keeps the best tag seen so far. With "en;q=0.8,zh-CN;q=0.9" the first item sets en at 0.8,
    // then zh-CN wins with 0.9 and the answer is Chinese.
    std::string best;
    double bestWeight = 0;
    std::istringstream items(acceptLanguage);
    std::string item;
    while (std::getline(items, item, ',')) {
        const auto trim = [](std::string text) {
            const auto first = text.find_first_not_of(" \t");
            const auto last = text.find_last_not_of(" \t");
            return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
        };
        // When the item has no semicolon, find() gives npos and substr() takes the whole item, so
        // a plain "zh-CN" works the same way as one with a weight.
        std::string tag = trim(item.substr(0, item.find(';')));
        double weight = 1;
        if (const auto q = item.find(";q="); q != std::string::npos) {
            try {
                weight = std::stod(item.substr(q + 3));
            } catch (const std::exception&) {
                // An unreadable weight counts as 0 and so drops this language, while the others in
                // the header still compete.
                weight = 0;
            }
        }
        // The strict comparison does two jobs: on equal weights the earlier language stays, and
        // since bestWeight starts at 0, a language refused with q=0 is not chosen.
        if (!tag.empty() && weight > bestWeight) {
            best = tag;
            bestWeight = weight;
        }
    }
    // Matches zh alone or with a subtag such as zh-CN or zh_TW. The separator is part of the test
    // so that another tag that merely begins with these two letters does not count.
    return best == "zh" || best.rfind("zh-", 0) == 0 || best.rfind("zh_", 0) == 0;
}

// Title and text go into the HTML unescaped, so the entries of the page table must not contain
// characters that are markup in HTML.
std::string pageHtml(const Page& page, bool chinese) {
    const std::string title = chinese ? page.zhTitle : page.enTitle;
    return std::string("<!DOCTYPE html>\n<html lang=\"") + (chinese ? "zh-CN" : "en") +
           "\"><head><meta charset=\"utf-8\"><title>" + title + "</title></head><body><h1>" + title +
           "</h1><p>" + (chinese ? page.zhText : page.enText) + "</p></body></html>\n";
}

// Holds two capture groups, the optional service prefix and the provider, so an id in a route
// built on it is group 3. For /iris/provider/abc/v1/buildUploads/42, group 1 is empty, group 2 is
// abc and group 3 is 42. Another group added here would shift the numbers the handlers read.
const char* const connectPrefix = R"(^(/MZContentDeliveryService)?/iris/provider/([^/]+)/v1)";

// A build upload that was made a day ago.
SandboxServer::Impl::Build presetBuild(const std::string& appAppleId, const std::string& version,
                                       const std::string& buildNumber, const std::string& state) {
    // The provider is left empty, which stands for any provider, and finished stays false, so
    // verdict() passes over a preset build.
    SandboxServer::Impl::Build build;
    build.id = detail::newUuid();
    build.appAppleId = appAppleId;
    build.version = version;
    build.buildNumber = buildNumber;
    build.state = state;
    build.createdDate = detail::nowIso8601(-86400);
    return build;
}

} // namespace

namespace detail {

// Compares the member names as one ordered list, so a missing, an extra and a misplaced member are
// all reported by the same message, which shows both lists. Only names are checked; the values are
// left to the caller, who can go on to read them when the result is true.
bool expectMembers(const Json& value, const std::vector<std::string>& names, const std::string& where,
                   Problems& problems) {
    if (!value.is_object()) {
        problems.push_back(where + " is not a JSON object");
        return false;
    }
    std::vector<std::string> got;
    for (auto it = value.begin(); it != value.end(); ++it) {
        got.push_back(it.key());
    }
    if (got != names) {
        auto join = [](const std::vector<std::string>& v) {
            std::string s;
            for (const auto& n : v) {
                s += (s.empty() ? "" : ",") + n;
            }
            return "[" + s + "]";
        };
        problems.push_back(where + " has the members " + join(got) + ", expected " + join(names) +
                           " in this order");
        return false;
    }
    return true;
}

// Adds at most one problem per call: missing, repeated or different. A repeated header is reported
// even if its values are right, since get_header_value() would show just one of them.
void expectHeader(const httplib::Request& req, const std::string& name, const std::string& expected,
                  Problems& problems) {
    const auto count = req.get_header_value_count(name);
    if (count == 0) {
        problems.push_back("header " + name + " is missing (expected \"" + expected + "\")");
    } else if (count > 1) {
        problems.push_back("header " + name + " is sent " + std::to_string(count) + " times");
    } else if (req.get_header_value(name) != expected) {
        problems.push_back("header " + name + " is \"" + req.get_header_value(name) + "\", expected \"" +
                           expected + "\"");
    }
}

// The length is checked first, which keeps the fixed positions below within the string. Positions
// 0 to 35 are the UUID and 36 to 40 the suffix.
bool isCorrelationKey(const std::string& key) {
    // 8-4-4-4-12 lower-case hex, version 4, variant 8/9/a/b, then "-0001": 41 characters.
    if (key.size() != 41 || key.compare(36, 5, "-0001") != 0) {
        return false;
    }
    for (std::size_t i = 0; i < 36; ++i) {
        const char c = key[i];
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    // In the 8-4-4-4-12 layout the third group starts at position 14, where the version digit
    // stands, and the fourth at 19, where the variant digit stands.
    return key[14] == '4' && (key[19] == '8' || key[19] == '9' || key[19] == 'a' || key[19] == 'b');
}

// Checks the shape alone: 14 digits, a dash and 3 digits make 18 characters. The date is not
// checked for sense, so a month of 99 passes.
bool isRequestId(const std::string& id) {
    if (id.size() != 18 || id[14] != '-') {
        return false;
    }
    for (std::size_t i = 0; i < id.size(); ++i) {
        if (i != 14 && (id[i] < '0' || id[i] > '9')) {
            return false;
        }
    }
    return true;
}

// Gives UTC with milliseconds, shifted by the offset; -86400 yields the same time yesterday. It
// reads the system clock directly, so advanceClock() does not move these stamps.
std::string nowIso8601(int offsetSeconds) {
    const auto now = std::chrono::system_clock::now() + std::chrono::seconds(offsetSeconds);
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    // Taken from the same instant as the seconds, so the two parts cannot disagree across a second
    // boundary. A count ending in 042 gives 42, which the format pads back to three digits.
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm tm{};
    gmtime_r(&t, &tm);
    // Room for every field at its widest (an int each), so that nothing can be cut off.
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms));
    return text;
}

void answerNonJson(httplib::Response& res, int status) {
    res.status = status;
    res.set_content(
        "<html><head><title>Service Unavailable</title></head><body>Try again later.</body></html>",
        "text/html; charset=UTF-8");
}

void answerHttp500(httplib::Response& res) {
    res.status = 500;
    res.set_content(
        "<html><head><title>Internal Server Error</title></head><body>Internal Server Error</body></html>",
        "text/html; charset=UTF-8");
}

} // namespace detail

// ---------------------------------------------------------------- shared state helpers

void SandboxServer::Impl::addViolations(const httplib::Request& req, const Problems& problems) {
    // Takes no lock itself: the caller must hold the mutex, because violations() may copy the list
    // at the same time on another thread.
    for (const auto& p : problems) {
        violations.push_back(req.method + " " + req.target + ": " + p);
    }
}

// The pointer leads into the vector, so it holds only while the mutex is held and no app is added.
// If two apps share an id, the first one added is found.
const App* SandboxServer::Impl::appByAppleId(const std::string& appleId) const {
    for (const auto& app : apps) {
        if (app.appleId == appleId) {
            return &app;
        }
    }
    return nullptr;
}

// Searches the content delivery uploads alone; those of the public API are in publicBuilds. The
// pointer is lost when a build is appended, so look the build up again after anything that
// releases the mutex, pause() included.
SandboxServer::Impl::Build* SandboxServer::Impl::buildById(const std::string& id) {
    for (auto& b : builds) {
        if (b.id == id) {
            return &b;
        }
    }
    return nullptr;
}

void SandboxServer::Impl::pause(std::unique_lock<std::mutex>& lock, int ms,
                                const std::function<bool()>& released) {
    if (ms <= 0) {
        return;
    }
    // The wait gives up the mutex, so other requests go on and the state may have changed on
    // return. Whoever changes what `released` looks at must notify `wake` afterwards, or the
    // sleeper notices it only when the time runs out. The predicate also absorbs spurious
    // wake-ups.
    wake.wait_for(lock, std::chrono::milliseconds(ms), [&] { return stopping || (released && released()); });
}

// Reads boundPort without locking, for callers that already hold the mutex; the public baseUrl()
// takes the lock and then calls this.
std::string SandboxServer::Impl::baseUrl() const {
    return std::string(options.tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(boundPort);
}

// ---------------------------------------------------------------- routes

void SandboxServer::Impl::registerRoutes() {
    auto& s = *http;
    s.Post("/WebObjects/MZLabelService.woa/json/MZITunesProducerService",
           [this](const httplib::Request& req, httplib::Response& res) { handleRpc(req, res, true); });
    s.Post("/WebObjects/MZLabelService.woa/json/MZITunesSoftwareService",
           [this](const httplib::Request& req, httplib::Response& res) { handleRpc(req, res, false); });
    const std::string prefix = connectPrefix;
    s.Get(prefix + "/apps/([^/]+)/buildUploads$",
          [this](const httplib::Request& req, httplib::Response& res) { handleBuildUploadList(req, res); });
    s.Post(prefix + "/buildUploads$", [this](const httplib::Request& req, httplib::Response& res) {
        handleCreateBuildUpload(req, res);
    });
    s.Post(prefix + "/buildUploadFiles$",
           [this](const httplib::Request& req, httplib::Response& res) { handleReserveFile(req, res); });
    s.Get(prefix + "/buildUploads/([^/]+)$",
          [this](const httplib::Request& req, httplib::Response& res) { handleBuildUploadRead(req, res); });
    s.Patch(prefix + "/buildUploadFiles/([^/]+)$",
            [this](const httplib::Request& req, httplib::Response& res) { handleCommit(req, res); });
    // Taking a ContentReader makes httplib hand the body over in pieces instead of collecting it
    // in req.body. That keeps large parts out of memory, and it is why the log needs the size from
    // setStreamedBodySize().
    s.Put("^/sandbox/upload/([^/]+)/([0-9]+)$",
          [this](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
              handlePut(req, res, reader);
          });
    const std::string publicRoute = "^" + std::string(publicApiPrefix) + "/v1/.*$";
    const auto publicApi = [this](const httplib::Request& req, httplib::Response& res) {
        handlePublicApi(req, res);
    };
    s.Get(publicRoute, publicApi);
    s.Post(publicRoute, publicApi);
    s.Patch(publicRoute, publicApi);
    s.Delete(publicRoute, publicApi);
    // Must stay the last GET route: its pattern matches any path and would swallow the ones added
    // after it.
    s.Get(".*", [this](const httplib::Request& req, httplib::Response& res) { handleGetOther(req, res); });

    // Recorded before the answer is written, so that a client that has its answer finds its request logged.
    s.set_post_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        RequestRecord record{req.method, req.target, {}, req.body.size(), res.status};
        if (req.method == "PUT") {
            // req.body is empty for a streamed PUT, so its size comes from the thread-local that
            // the handler has set on this same thread.
            record.bodySize = streamedBodySize;
        }
        for (const auto& [name, value] : req.headers) {
            // httplib adds these four entries to the headers itself; they are left out so that the
            // log holds what the client sent.
            if (name != "REMOTE_ADDR" && name != "REMOTE_PORT" && name != "LOCAL_ADDR" &&
                name != "LOCAL_PORT") {
                record.headers.emplace_back(name, value);
            }
        }
        // The handler has returned and its lock is gone by now, so locking here cannot deadlock.
        // The record goes in before the delay, and pause() releases the mutex, so a delayed answer
        // holds up neither other requests nor a reader of the log.
        std::unique_lock lock(mutex);
        requests.push_back(std::move(record));
        pause(lock, options.answerDelayMs, nullptr);
    });
    s.set_exception_handler(
        [this](const httplib::Request& req, httplib::Response& res, std::exception_ptr ep) {
            std::string what = "unknown exception";
            try {
                std::rethrow_exception(ep);
            } catch (const std::exception& e) {
                what = e.what();
            } catch (...) {
            }
            {
                // A lock the handler held in a guard object was released while the exception
                // unwound, so the mutex can be taken again here. Recording a violation makes the
                // failure show in violations() as well as in the 500 answer.
                std::lock_guard lock(mutex);
                violations.push_back(req.method + " " + req.target +
                                     ": sandbox could not handle the request: " + what);
            }
            res.status = 500;
            res.set_content(what, "text/plain");
        });
}

// The first match decides, in this order: manifest, replaced page, built-in page, redirect,
// download, 404. A redirect therefore wins over a download registered for the same path.
void SandboxServer::Impl::handleGetOther(const httplib::Request& req, httplib::Response& res) {
    std::unique_lock lock(mutex);
    if (req.path == "/uploader/version.json") {
        if (on(Scenario::Http500Manifest)) {
            detail::answerHttp500(res);
        } else if (on(Scenario::NonJsonManifest)) {
            detail::answerNonJson(res, 200);
        } else {
            res.set_content(manifest, "application/json");
        }
        return;
    }
    // Because one branch is nullopt, the expression yields a temporary copy rather than a
    // reference to the member; binding it to a const reference keeps that copy alive to the end of
    // the function.
    const std::optional<std::string>& replaced = req.path == "/terms.html"     ? termsPage
                                                 : req.path == "/privacy.html" ? privacyPage
                                                                               : std::nullopt;
    if (replaced) {
        res.set_content(*replaced, "text/html; charset=UTF-8");
        return;
    }
    for (const Page& page : pages) {
        if (req.path == page.path) {
            const bool chinese = prefersChinese(req.get_header_value("Accept-Language"));
            res.set_header("Content-Language", chinese ? "zh-CN" : "en");
            // The same address gives different bodies by language, so a cache has to keep them
            // apart by Accept-Language.
            res.set_header("Vary", "Accept-Language");
            res.set_content(pageHtml(page, chinese), "text/html; charset=UTF-8");
            return;
        }
    }
    if (auto r = redirects.find(req.path); r != redirects.end()) {
        res.set_redirect(r->second.first, r->second.second);
        return;
    }
    auto d = downloads.find(req.path);
    if (d == downloads.end()) {
        res.status = 404;
        res.set_content("Not Found", "text/plain");
        return;
    }
    // Copied so that the mutex can be released before the file is read or compressed. Afterwards
    // addDownload() may replace the entry without disturbing this answer.
    const Download download = d->second;
    lock.unlock();

    std::string body = download.body;
    // Chunked and gzip answers work from a body in memory, so a file is read whole for them. Only
    // the ContentLength mode streams from disk, which makes it the one for large files.
    if (!download.filePath.empty() && download.mode != DownloadMode::ContentLength) {
        std::ifstream in(download.filePath, std::ios::binary);
        body.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    const std::string type = "application/octet-stream";
    switch (download.mode) {
    case DownloadMode::ContentLength:
        if (download.filePath.empty()) {
            res.set_content(body, type);
        } else {
            // Streamed from disk so that large installers and IPAs never sit in memory.
            auto stream = std::make_shared<std::ifstream>(download.filePath, std::ios::binary);
            std::error_code ec;
            const auto size = std::filesystem::file_size(download.filePath, ec);
            // httplib calls the provider repeatedly with the offset reached and the length still
            // to send, after this function has returned. The stream is therefore held by a
            // shared_ptr, which also makes the lambda copyable as std::function requires. Each
            // call sends at most 1 MiB; reading nothing returns false and cuts the answer off, as
            // when the file has shrunk since its size was taken.
            res.set_content_provider(
                ec ? 0 : static_cast<std::size_t>(size), type,
                [stream](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                    std::vector<char> buffer(std::min<std::size_t>(length, 1 << 20));
                    stream->seekg(static_cast<std::streamoff>(offset));
                    stream->read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
                    const auto got = stream->gcount();
                    return got > 0 && sink.write(buffer.data(), static_cast<std::size_t>(got));
                });
        }
        break;
    case DownloadMode::Chunked: {
        auto shared = std::make_shared<std::string>(std::move(body));
        // No length is announced, so the client learns the end from done(). A body of 150000 bytes
        // goes out as 65536, 65536 and 18928 bytes, and the fourth call, with the offset at the
        // end, finishes the answer.
        res.set_chunked_content_provider(type, [shared](std::size_t offset, httplib::DataSink& sink) {
            if (offset < shared->size()) {
                const std::size_t n = std::min<std::size_t>(64 * 1024, shared->size() - offset);
                sink.write(shared->data() + offset, n);
            } else {
                sink.done();
            }
            return true;
        });
        break;
    }
    case DownloadMode::Gzip:
        res.set_header("Content-Encoding", "gzip");
        res.set_content(detail::gzip(body), type);
        break;
    }
}

// ---------------------------------------------------------------- SandboxServer

SandboxServer::SandboxServer(SandboxOptions options)
    : impl_(std::make_unique<Impl>(std::move(options))) {
    impl_->manifest = defaultManifest;
    // The key pair exists from construction on, so apiKeyPem() and addOwnApiKey() work before
    // start(). An unreadable key file throws here and no server object comes into being.
    if (impl_->options.apiKeyFile.empty()) {
        impl_->apiKeyPair = detail::makeApiKeyPair();
    } else {
        std::ifstream in(impl_->options.apiKeyFile, std::ios::binary);
        if (!in) {
            throw std::runtime_error("cannot read the API key file " + impl_->options.apiKeyFile);
        }
        const std::string pem((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        impl_->apiKeyPair = detail::apiKeyPairFromPem(pem);
    }
}

SandboxServer::~SandboxServer() {
    // Harmless after an explicit stop(), which has reset `http` and makes a second call return at
    // once.
    stop();
}

void SandboxServer::start() {
    // A set `http` means the server is running. That is why the failure paths below reset it:
    // otherwise a later start() would return here without serving.
    if (impl_->http) {
        return;
    }
    // A client that goes away in the middle of an answer (or a connection the sandbox cuts on purpose)
    // must not end the process that hosts the sandbox.
    std::signal(SIGPIPE, SIG_IGN);
    if (impl_->options.rangeSize <= 0) {
        throw std::runtime_error("range size must be positive");
    }
    if (impl_->options.tls) {
        detail::makeLoopbackCertificate(impl_->certificate);
        impl_->http = std::make_unique<httplib::SSLServer>(impl_->certificate.cert, impl_->certificate.key);
    } else {
        impl_->http = std::make_unique<httplib::Server>();
    }
    if (!impl_->http->is_valid()) {
        impl_->http.reset();
        throw std::runtime_error("the sandbox server could not be set up");
    }
    // Idle keep-alive connections hold a worker until this runs out; keep stop() quick.
    impl_->http->set_keep_alive_timeout(1);
    // A long link's client may take longer than that between two parts of a kept connection (its
    // answer delay, a busy machine); upload hosts keep idle connections for many seconds.
    if (impl_->options.answerDelayMs > 0 || impl_->options.connectionRate > 0 ||
        impl_->options.linkRate > 0) {
        impl_->http->set_keep_alive_timeout(10);
    }
    // Upload hosts keep a connection for many requests; the pool serves many such connections at once.
    impl_->http->set_keep_alive_max_count(1000);
    impl_->http->new_task_queue = [this] { return impl_->newShapedQueue(); };
    // Without SO_REUSEPORT (which the library would set): a second server on a taken port must fail
    // rather than silently share its connections.
    impl_->http->set_socket_options([](socket_t sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&yes), sizeof yes);
    });
    impl_->registerRoutes();

    std::error_code ec;
    // The random name gives each start its own directory, so sandboxes running side by side do not
    // mix their received parts.
    impl_->storageDir =
        std::filesystem::temp_directory_path(ec) / ("brenlow-sandbox-" + detail::randomHex(8));
    std::filesystem::create_directories(impl_->storageDir, ec);
    if (ec) {
        impl_->http.reset();
        throw std::runtime_error("cannot create the sandbox's storage directory: " + ec.message());
    }

    // Port 0 lets the system choose a free port. Both ways of failing end in a port of 0 or less,
    // so a single check below cleans up the server and the directory.
    int port = impl_->options.port;
    if (port == 0) {
        port = impl_->http->bind_to_any_port("127.0.0.1");
    } else if (!impl_->http->bind_to_port("127.0.0.1", port)) {
        port = -1;
    }
    if (port <= 0) {
        impl_->http.reset();
        std::filesystem::remove_all(impl_->storageDir, ec);
        throw std::runtime_error("cannot bind 127.0.0.1:" + std::to_string(impl_->options.port));
    }
    {
        // Set before the accept thread starts, so the first handler already sees the right port.
        // Clearing `stopping` matters on a restart, since stop() leaves it true and each pause()
        // would then end at once.
        std::lock_guard lock(impl_->mutex);
        impl_->boundPort = port;
        impl_->stopping = false;
    }
    // The socket listens once bound, so clients may connect before the accept loop runs.
    impl_->thread = std::thread([this] { impl_->http->listen_after_bind(); });
    // httplib's stop() does nothing until the accept loop runs: a server stopped right after it
    // started (a test that sends nothing) would otherwise keep its thread, and stop() would wait for
    // ever. Bounded in case the loop ends at once.
    for (int waited = 0; waited < 5000 && !impl_->http->is_running(); ++waited) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// The order matters. The flag and the notification wake handlers that sleep in pause(), which
// would otherwise delay the join. The server object goes only after the thread that uses it has
// ended, and the directory last, when no request can still be writing to it.
void SandboxServer::stop() {
    if (!impl_->http) {
        return;
    }
    {
        // The flag is changed under the mutex so that a handler cannot check it, find it false and
        // fall asleep just after the notification.
        std::lock_guard lock(impl_->mutex);
        impl_->stopping = true;
    }
    impl_->wake.notify_all();
    impl_->http->stop();
    if (impl_->thread.joinable()) {
        impl_->thread.join();
    }
    impl_->http.reset();
    std::error_code ec;
    std::filesystem::remove_all(impl_->storageDir, ec);
}

// 0 before the first start; after a stop it still gives the last port.
int SandboxServer::port() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->boundPort;
}

std::string SandboxServer::baseUrl() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->baseUrl();
}

std::string SandboxServer::certificatePem() const {
    // The certificate is made in start() and only with tls on, so ask for it after starting. No
    // lock is taken here, so do not call it while start() is running.
    return impl_->certificate.pem;
}

const SandboxOptions& SandboxServer::options() const {
    return impl_->options;
}

void SandboxServer::addAccount(Account account) {
    std::lock_guard lock(impl_->mutex);
    impl_->accounts.push_back(std::move(account));
}

void SandboxServer::addApp(App app) {
    std::lock_guard lock(impl_->mutex);
    impl_->apps.push_back(std::move(app));
}

void SandboxServer::enable(Scenario scenario) {
    std::lock_guard lock(impl_->mutex);
    impl_->scenarios.insert(scenario);
}

// Waiting handlers are woken because what they wait for may depend on a scenario. The mutex is
// released first, so that a woken thread does not run straight into it.
void SandboxServer::disable(Scenario scenario) {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->scenarios.erase(scenario);
    }
    impl_->wake.notify_all();
}

void SandboxServer::clearScenarios() {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->scenarios.clear();
    }
    impl_->wake.notify_all();
}

bool SandboxServer::isEnabled(Scenario scenario) const {
    std::lock_guard lock(impl_->mutex);
    return impl_->on(scenario);
}

void SandboxServer::releaseStalledPuts() {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->scenarios.erase(Scenario::PutStall);
        // Unlike the scenario flag, the counter still shows a release if PutStall is enabled again
        // before a waiting handler gets the mutex.
        ++impl_->stallReleases;
    }
    impl_->wake.notify_all();
}

int SandboxServer::stalledPuts() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->stalledPuts;
}

void SandboxServer::expectSha256(const std::string& fileName, const std::string& sha256Hex) {
    std::string lower = sha256Hex;
    for (auto& c : lower) {
        // tolower() is undefined for negative values, which a plain char may hold, hence the cast.
        // Storing lower case makes "AB12" and "ab12" the same expectation.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    std::lock_guard lock(impl_->mutex);
    impl_->expectedSha256[fileName] = lower;
}

void SandboxServer::setManifest(std::string body) {
    std::lock_guard lock(impl_->mutex);
    impl_->manifest = std::move(body);
}

void SandboxServer::setTermsPage(std::string html) {
    std::lock_guard lock(impl_->mutex);
    // The setting counts even when the text is empty, since the optional is then engaged: the page
    // is served blank instead of falling back to the built-in one.
    impl_->termsPage = std::move(html);
}

void SandboxServer::setPrivacyPage(std::string html) {
    std::lock_guard lock(impl_->mutex);
    impl_->privacyPage = std::move(html);
}

void SandboxServer::addDownload(const std::string& path, std::string body, DownloadMode mode) {
    std::lock_guard lock(impl_->mutex);
    // The empty filePath is what tells handleGetOther() to use the body. A second call for the
    // same path replaces the first, whichever of the two methods made it.
    impl_->downloads[path] = Impl::Download{std::move(body), {}, mode};
}

void SandboxServer::addDownloadFile(const std::string& path, const std::string& filePath, DownloadMode mode) {
    std::lock_guard lock(impl_->mutex);
    // Only the path is stored; the file is opened at each request. It must stay in place while the
    // server may be asked for it, and changes to it show in later downloads.
    impl_->downloads[path] = Impl::Download{{}, filePath, mode};
}

void SandboxServer::addRedirect(const std::string& path, const std::string& location, int status) {
    std::lock_guard lock(impl_->mutex);
    impl_->redirects[path] = {location, status};
}

std::string SandboxServer::presetBuildUpload(const std::string& appAppleId, const std::string& version,
                                             const std::string& buildNumber, const std::string& state) {
    std::lock_guard lock(impl_->mutex);
    impl_->builds.push_back(presetBuild(appAppleId, version, buildNumber, state));
    return impl_->builds.back().id;
}

void SandboxServer::setBuildFinishedListener(std::function<void(const std::string&)> listener) {
    std::lock_guard lock(impl_->mutex);
    impl_->buildFinished = std::move(listener);
}

// Each helper takes the mutex itself, so this must not be called with it held. The account, the
// app and the keys are appended without a check for duplicates, so call it once per server.
void SandboxServer::loadDemoData() {
    addAccount({"demo@example.com",
                "abcd-efgh-ijkl-mnop",
                {{"DemoProvider", "69a6de70-3c5b-47e3-e053-5b8c7c11a4d1"}}});
    addApp({"com.example.demo", "6443000001", "Brenlow Demo", "DEMOTEAM01", "", Json::object()});
    addBetaGroup("6443000001", "QA Team", BetaGroupKind::internal);
    addBetaGroup("6443000001", "Everyone at ACME", BetaGroupKind::internalAllBuilds);
    addBetaGroup("6443000001", "Public Beta", BetaGroupKind::external);
    addOwnApiKey(std::string(demoApiKeyId), std::string(demoApiIssuerId));
    addOwnApiKey(std::string(demoIndividualKeyId), "");
    loadDemoSigningData();
}

std::string SandboxServer::apiKeyPem() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->apiKeyPair.privatePem;
}

void SandboxServer::addApiKey(ApiKeyRecord key) {
    std::lock_guard lock(impl_->mutex);
    impl_->apiKeys.push_back(std::move(key));
}

// The public key is copied in its own scope because addApiKey() locks the same mutex, which cannot
// be taken twice by one thread. All keys added this way share the one private key that apiKeyPem()
// returns and differ in id, issuer and role.
void SandboxServer::addOwnApiKey(const std::string& keyId, const std::string& issuerId, bool uploadRole) {
    std::string publicPem;
    {
        std::lock_guard lock(impl_->mutex);
        publicPem = impl_->apiKeyPair.publicPem;
    }
    addApiKey({keyId, issuerId, publicPem, uploadRole});
}

void SandboxServer::advanceClock(int seconds) {
    std::lock_guard lock(impl_->mutex);
    // Shifts add up: 600 followed by -100 leaves the clock 500 seconds ahead.
    impl_->clockOffsetSeconds += seconds;
}

std::string SandboxServer::presetPublicBuildUpload(const std::string& appAppleId, const std::string& version,
                                                   const std::string& buildNumber, const std::string& state) {
    std::lock_guard lock(impl_->mutex);
    // Kept apart from the list that presetBuildUpload() fills, so buildById() does not find this
    // upload and buildUploads() does not show it.
    impl_->publicBuilds.push_back(presetBuild(appAppleId, version, buildNumber, state));
    return impl_->publicBuilds.back().id;
}

void SandboxServer::presetStoreVersion(const std::string& appAppleId, const std::string& version,
                                       const std::string& state) {
    std::lock_guard lock(impl_->mutex);
    Impl::StoreVersion made;
    // The number counts the versions of every app together: with two already stored, the next one
    // for app 6443000001 gets the id 6443000001-v3, even if it is that app's first.
    made.id = appAppleId + "-v" + std::to_string(impl_->appStoreVersions.size() + 1);
    made.appAppleId = appAppleId;
    made.versionString = version;
    made.state = state;
    made.createdDate = detail::nowIso8601(-86400);
    impl_->appStoreVersions.push_back(std::move(made));
}

std::vector<BuildUploadSnapshot> SandboxServer::publicBuildUploads() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->snapshotsOf(impl_->publicBuilds);
}

std::vector<std::string> SandboxServer::violations() const {
    std::lock_guard lock(impl_->mutex);
    // Returns a copy, so the caller can go through it without the lock while requests add more.
    return impl_->violations;
}

void SandboxServer::clearViolations() {
    std::lock_guard lock(impl_->mutex);
    impl_->violations.clear();
}

std::vector<BuildUploadSnapshot> SandboxServer::buildUploads() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->snapshotsOf(impl_->builds);
}

// The build uploads with their files as they stand; under `mutex`.
std::vector<BuildUploadSnapshot> SandboxServer::Impl::snapshotsOf(const std::vector<Build>& list) const {
    std::vector<BuildUploadSnapshot> out;
    for (const auto& b : list) {
        BuildUploadSnapshot snap{
            b.id, b.appAppleId, b.version.value_or(""), b.buildNumber, b.platform, b.state, {}};
        // Goes through every file for each build and keeps those that name it. The map is ordered
        // by id, so the files come out in id order and not in the order they were reserved.
        for (const auto& [id, f] : files) {
            if (f.buildUploadId != b.id) {
                continue;
            }
            FileSnapshot fs;
            fs.id = f.id;
            fs.assetType = f.assetType;
            fs.fileName = f.fileName;
            fs.declaredSize = f.declaredSize;
            fs.rangeCount = static_cast<int>(f.ranges.size());
            for (const auto& r : f.ranges) {
                // Bytes are counted by whole ranges. With ranges of 100, 100 and 50, of which the
                // first and third have arrived, rangeCount is 3, rangesReceived 2 and
                // receivedBytes 150.
                if (r.received) {
                    ++fs.rangesReceived;
                    fs.receivedBytes += r.length;
                }
            }
            fs.committed = f.committed;
            fs.reassembledSize = f.reassembledSize;
            fs.sha256 = f.sha256;
            fs.matches = f.matches;
            fs.problem = f.problem;
            fs.declaredSha256 = f.declaredSha256; // empty for the content-delivery path's files
            snap.files.push_back(std::move(fs));
        }
        out.push_back(std::move(snap));
    }
    return out;
}

std::string SandboxServer::verdict() const {
    std::lock_guard lock(impl_->mutex);
    std::string text;
    // Lines are grouped by list, content delivery uploads before public API ones, each in the
    // order the builds were added rather than finished. Unfinished builds are left out, so the
    // text is empty until one finishes.
    for (const auto* list : {&impl_->builds, &impl_->publicBuilds}) {
        for (const auto& b : *list) {
            if (b.finished) {
                text += b.verdictLine + "\n";
            }
        }
    }
    return text;
}

std::vector<RequestRecord> SandboxServer::requests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->requests;
}

void SandboxServer::clearRequests() {
    std::lock_guard lock(impl_->mutex);
    impl_->requests.clear();
}

namespace detail {
// The variable is private to this source file, so the PUT handler sets it through here. It has to
// do so on its own thread and before it returns, because the post-routing handler reads the value
// right after.
void setStreamedBodySize(std::size_t size) {
    streamedBodySize = size;
}
} // namespace detail

} // namespace sandbox
