// brenlow-cli's accelerated transfer as a user runs it: its options, and a resume after the process
// was killed mid-transfer.

#include "core/net/Json.h"
#include "core/upload/AcceleratedTransfer.h"
#include "core/upload/UploadJournal.h"
#include "support/CliSignIn.h"
#include "support/SandboxHarness.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>

using testing_support::SandboxHarness;

namespace {

// Chooses both the command line of a run and, through uploadsOf(), the list in which the sandbox
// records its uploads.
enum class SignIn { appleId, apiKey };

// The password is not among the arguments: `--password-stdin` makes the program read it from the
// input that startCli() writes. The language is fixed to English because the tests compare the
// program's messages, and both services are pointed at the same base address.
QStringList uploadArguments(const QString& ipa, const QString& base, const QStringList& extra) {
    return QStringList{QStringLiteral("upload"),
                       QStringLiteral("--ipa"),
                       ipa,
                       QStringLiteral("--apple-id"),
                       QString::fromLatin1(SandboxHarness::kAppleId),
                       QStringLiteral("--password-stdin"),
                       QStringLiteral("--language"),
                       QStringLiteral("en"),
                       QStringLiteral("--content-delivery-url"),
                       base,
                       QStringLiteral("--app-store-connect-url"),
                       base} +
           extra;
}

// The same upload signed in with the sandbox's team key (read from BRENLOW_TEST_KEY).
QStringList apiKeyUploadArguments(const QString& ipa, const SandboxHarness& harness,
                                  const QStringList& extra) {
    // "en" has to stay an argument of its own: the full disk test finds it by its value and
    // replaces it with the language of the case.
    return QStringList{QStringLiteral("upload"), QStringLiteral("--ipa"), ipa} +
           testing_support::apiKeySignIn(harness) +
           QStringList{QStringLiteral("--language"), QStringLiteral("en")} + extra;
}

// `program` runs the command line given (brenlow-cli itself by default).
void startCli(QProcess& process, const QStringList& arguments, const QString& dataHome,
              const QString& apiKeyPem = {}, const QString& program = QStringLiteral(BRENLOW_CLI)) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Gives the run a data folder of the test's own, which is where findJournal() looks for
    // journals. Two runs share journals only if they are given the same folder.
    env.insert(QStringLiteral("XDG_DATA_HOME"), dataHome);
    if (!apiKeyPem.isEmpty()) {
        env.insert(QStringLiteral("BRENLOW_TEST_KEY"), apiKeyPem);
    }
    process.setProcessEnvironment(env);
    process.start(program, arguments);
    ASSERT_TRUE(process.waitForStarted());
    // Written to every run, including those that sign in with a key. Closing the channel
    // afterwards gives the program an end of input, so that it cannot wait for more.
    process.write(QByteArray(SandboxHarness::kPassword) + '\n');
    process.closeWriteChannel();
}

// Waits while the test's event loop keeps turning (the sandbox serves from its own threads).
void waitFor(QProcess& process) {
    // Alternates short waits for the process with turns of the event loop, up to 120 seconds in
    // all. When the time is up it returns without reporting a failure, with the process still
    // running.
    QElapsedTimer waited;
    waited.start();
    while (process.state() != QProcess::NotRunning && waited.elapsed() < 120000) {
        process.waitForFinished(20);
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
}

// Returns the first journal found at any depth, or an empty string when there is none. With
// several journals in the folder the choice is not defined, so a test with two IPAs asks
// UploadJournal::pathFor() for the exact one.
QString findJournal(const QString& dataHome) {
    QDirIterator it(dataHome, {QStringLiteral("*.journal")}, QDir::Files, QDirIterator::Subdirectories);
    return it.hasNext() ? it.next() : QString();
}

// The sandbox keeps uploads made with an Apple ID and those made with an API key in separate
// lists, so a test has to look in the one that matches its sign-in.
std::vector<sandbox::BuildUploadSnapshot> uploadsOf(const SandboxHarness& harness, SignIn signIn) {
    return signIn == SignIn::appleId ? harness.server.buildUploads() : harness.server.publicBuildUploads();
}

// Request body bytes that reached the sandbox for each part of the IPA.
std::map<int, std::int64_t> assetBytes(const SandboxHarness& harness, SignIn signIn) {
    // First finds the id of the file of type ASSET, then keeps only the traffic of that id, so
    // parts of other files of the upload do not mix in. A part that has had no traffic has no
    // entry in the map.
    std::string assetId;
    for (const auto& upload : uploadsOf(harness, signIn)) {
        for (const auto& file : upload.files) {
            if (file.assetType == "ASSET") {
                assetId = file.id;
            }
        }
    }
    std::map<int, std::int64_t> bytes;
    for (const auto& traffic : harness.server.partTraffic()) {
        if (traffic.fileId == assetId) {
            bytes[traffic.part] = traffic.bytes;
        }
    }
    return bytes;
}

} // namespace

// Each case must end with exit code 2, the message for its option and the usage text on the error
// output.
TEST(AcceleratedCli, OutOfRangeOptionsAreUsageErrors) {
    QTemporaryDir dir;
    const QString ipa = dir.filePath(QStringLiteral("Demo.ipa"));
    // A real IPA is made so that the option is the only thing wrong with the command.
    testing_support::runPythonScript(QStringLiteral("../tools/make-ipa.py"), {ipa});
    struct Case {
        QStringList options;
        const char* message;
    };
    // The values sit just outside the ranges: 0 and 17 for 1 to 16, -1 and 11 for 0 to 10. "four"
    // covers text that is not a number.
    const Case cases[] = {
        {{QStringLiteral("--parallel"), QStringLiteral("0")}, "--parallel must be a number from 1 to 16"},
        {{QStringLiteral("--parallel"), QStringLiteral("17")}, "--parallel must be a number from 1 to 16"},
        {{QStringLiteral("--parallel"), QStringLiteral("four")}, "--parallel must be a number from 1 to 16"},
        {{QStringLiteral("--retries"), QStringLiteral("11")}, "--retries must be a number from 0 to 10"},
        {{QStringLiteral("--retries"), QStringLiteral("-1")}, "--retries must be a number from 0 to 10"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options.join(QLatin1Char(' ')).toStdString());
        QProcess process;
        // No sandbox is started for this test; the options have to be refused before a server is
        // needed.
        startCli(process, uploadArguments(ipa, QStringLiteral("http://127.0.0.1:9"), c.options), dir.path());
        waitFor(process);
        EXPECT_EQ(process.exitCode(), 2);
        const QString err = QString::fromUtf8(process.readAllStandardError());
        EXPECT_TRUE(err.startsWith(QStringLiteral("brenlow-cli: ") + QLatin1String(c.message)))
            << err.toStdString();
        EXPECT_TRUE(err.contains(QStringLiteral("[--parallel N] [--retries N] [--resume]")))
            << err.toStdString();
    }
}

// The first run is killed once its journal lists at least five parts, and the second gets the same
// arguments and data folder. Comparing the bytes the sandbox received for each part before and
// after the second run shows which parts were really sent, independently of what the program says.
TEST(AcceleratedCli, AfterAKilledRunTheResumedRunSendsOnlyTheMissingPartsAndCommits) {
    for (const SignIn signIn : {SignIn::appleId, SignIn::apiKey}) {
        SCOPED_TRACE(signIn == SignIn::appleId ? "Apple ID" : "API key");
        sandbox::SandboxOptions options = SandboxHarness::smallRanges();
        options.putDelayMs = 100; // parts take a while, so that the kill lands mid-transfer
        SandboxHarness harness(options);
        const QString base = harness.baseUrl().toString();
        // Left empty for the Apple ID, in which case startCli() does not set the key variable.
        const QString pem =
            signIn == SignIn::apiKey ? QString::fromStdString(harness.server.apiKeyPem()) : QString();
        QTemporaryDir dir;
        const QString dataHome = dir.filePath(QStringLiteral("data"));
        const QString ipa = dir.filePath(QStringLiteral("Big.ipa"));
        // The payload has to make clearly more than five of the sandbox's small ranges, or nothing
        // would be left to send after the kill.
        testing_support::runPythonScript(QStringLiteral("../tools/make-ipa.py"),
                                         {ipa, QStringLiteral("--build"), QStringLiteral("11"),
                                          QStringLiteral("--payload-bytes"), QStringLiteral("1300000")});
        const QStringList accelerated{QStringLiteral("--parallel"), QStringLiteral("2"),
                                      QStringLiteral("--resume")};
        const QStringList arguments = signIn == SignIn::appleId
                                          ? uploadArguments(ipa, base, accelerated)
                                          : apiKeyUploadArguments(ipa, harness, accelerated);

        QProcess first;
        startCli(first, arguments, dataHome, pem);
        std::optional<JournalRecord> record;
        QElapsedTimer waited;
        waited.start();
        // Captures `record` by reference, so each call counts the latest state loaded. No journal
        // yet, or one without an asset, counts as zero parts.
        const auto doneParts = [&record] {
            return record && record->asset()
                       ? std::count(record->asset()->done.begin(), record->asset()->done.end(), true)
                       : 0;
        };
        // Polls the journal on disk while the program is writing it. The loop also ends after 60
        // seconds or when the process stops, and the assertion after it tells those ends from the
        // wanted one.
        while (doneParts() < 5 && waited.elapsed() < 60000 && first.state() == QProcess::Running) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            if (const QString path = findJournal(dataHome); !path.isEmpty()) {
                record = UploadJournal(path).load();
            }
        }
        ASSERT_GE(doneParts(), 5) << first.readAllStandardOutput().toStdString();
        ::kill(static_cast<pid_t>(first.processId()), SIGKILL);
        // Waits until the process is gone, so that the journal read next can no longer change.
        waitFor(first);
        // Confirms that the kill ended the run. A normal exit would mean that the upload had
        // finished first.
        ASSERT_EQ(first.exitStatus(), QProcess::CrashExit);
        // What the journal says now is what the next run knows (it may have recorded more parts since).
        record = UploadJournal(findJournal(dataHome)).load();
        ASSERT_TRUE(record && record->asset());
        const std::vector<bool> done = record->asset()->done;
        const std::size_t parts = done.size();
        // At least one part must be missing, otherwise the second run would have nothing to
        // resume.
        ASSERT_LT(static_cast<std::size_t>(doneParts()), parts) << "the transfer ended before the kill";
        // Taken after the first run has died. It may include bytes of parts that were under way at
        // the kill and are not in the journal.
        const auto before = assetBytes(harness, signIn);

        QProcess second;
        startCli(second, arguments, dataHome, pem);
        waitFor(second);
        const QString out = QString::fromUtf8(second.readAllStandardOutput());
        EXPECT_EQ(second.exitCode(), 0) << out.toStdString() << second.readAllStandardError().toStdString();
        // Uses the journal read after the kill, not the count that ended the loop. With 6 of 10
        // parts recorded, the line must end in "6 / 10".
        EXPECT_TRUE(
            out.contains(QStringLiteral("Resuming where the last run stopped, parts already sent %1 / %2\n")
                             .arg(doneParts())
                             .arg(parts)))
            << out.toStdString();
        const auto after = assetBytes(harness, signIn);
        for (std::size_t i = 0; i < parts; ++i) {
            // The journal's list counts from 0 and the sandbox's parts from 1, so done[0] speaks
            // for part 1.
            const int part = static_cast<int>(i) + 1;
            const std::int64_t sentBefore = before.count(part) ? before.at(part) : 0;
            const std::int64_t sentAfter = after.count(part) ? after.at(part) : 0;
            if (done[i]) {
                EXPECT_EQ(sentAfter, sentBefore) << "part " << part << " was sent again";
            } else {
                // Applies to a part cut off halfway too: its earlier bytes do not count as sent,
                // so its total must grow.
                EXPECT_GT(sentAfter, sentBefore) << "part " << part << " was not sent";
            }
        }
        const auto uploads = uploadsOf(harness, signIn);
        // A single upload shows that the second run continued the first one's instead of opening
        // another.
        ASSERT_EQ(uploads.size(), 1u);
        EXPECT_EQ(uploads.front().state, "COMPLETE");
        EXPECT_EQ(harness.violations(), QString());
        EXPECT_EQ(findJournal(dataHome), QString()) << "the journal outlived the commits";
    }
}

// Each IPA has a journal of its own, held by one run at a time: a second run of the same IPA says so
// and stops before any request, while a run of another IPA goes its own way, and killing it leaves its
// journal for its own resume without touching the first run's.
TEST(AcceleratedCli, ARunOfAnIpaBeingUploadedStopsAndOtherIpasKeepTheirJournals) {
    sandbox::SandboxOptions options = SandboxHarness::smallRanges();
    // A held part stays held for up to a minute, which keeps the first run busy while the others
    // start and end.
    options.stallMs = 60000;
    SandboxHarness harness(options);
    harness.server.enable(sandbox::Scenario::PutStall);
    const QString base = harness.baseUrl().toString();
    QTemporaryDir dir;
    const QString dataHome = dir.filePath(QStringLiteral("data"));
    const QString first = dir.filePath(QStringLiteral("First.ipa"));
    const QString second = dir.filePath(QStringLiteral("Second.ipa"));
    testing_support::runPythonScript(QStringLiteral("../tools/make-ipa.py"),
                                     {first, QStringLiteral("--build"), QStringLiteral("31"),
                                      QStringLiteral("--payload-bytes"), QStringLiteral("300000")});
    testing_support::runPythonScript(QStringLiteral("../tools/make-ipa.py"),
                                     {second, QStringLiteral("--build"), QStringLiteral("32"),
                                      QStringLiteral("--payload-bytes"), QStringLiteral("300000")});
    const QStringList accelerated{QStringLiteral("--parallel"), QStringLiteral("2"),
                                  QStringLiteral("--resume")};
    // Waits up to 60 seconds for the given number of held requests, keeping the event loop
    // turning, and tells whether it was reached.
    const auto stalledAtLeast = [&harness](int puts) {
        QElapsedTimer waited;
        waited.start();
        while (harness.server.stalledPuts() < puts && waited.elapsed() < 60000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        return harness.server.stalledPuts() >= puts;
    };

    QProcess running;
    startCli(running, uploadArguments(first, base, accelerated), dataHome);
    ASSERT_TRUE(stalledAtLeast(1)) << running.readAllStandardOutput().toStdString();
    const std::size_t requestsBefore = harness.server.requests().size();
    QProcess again;
    startCli(again, uploadArguments(first, base, accelerated), dataHome);
    waitFor(again);
    // Exit code 1, unlike the 2 of a usage error: the command is correct, but the IPA is taken.
    EXPECT_EQ(again.exitCode(), 1);
    EXPECT_TRUE(
        QString::fromUtf8(again.readAllStandardOutput())
            .contains(QStringLiteral("another upload of %1 is running; wait for it to end").arg(first)));
    EXPECT_EQ(harness.server.requests().size(), requestsBefore) << "the second run sent a request";

    QProcess other;
    startCli(other, uploadArguments(second, base, accelerated), dataHome);
    // With `--parallel 2` the first run can hold two requests at most, so a third one must belong
    // to the other IPA. Only then is that run known to be in its transfer and worth killing.
    ASSERT_TRUE(stalledAtLeast(3));
    ::kill(static_cast<pid_t>(other.processId()), SIGKILL);
    waitFor(other);
    // Both journals lie in the same folder, so whichever findJournal() returns gives the right
    // one. pathFor() then names the journal of each IPA.
    const QString folder = QFileInfo(findJournal(dataHome)).absolutePath();
    const QString secondJournal = UploadJournal::pathFor(folder, second);
    EXPECT_TRUE(UploadJournal(secondJournal).load()) << "the killed run's journal is gone";

    // Lets the first run go on to its end, so that the removal of its own journal can be checked
    // beside the other IPA's, which must stay.
    harness.server.releaseStalledPuts();
    waitFor(running);
    EXPECT_EQ(running.exitCode(), 0) << running.readAllStandardOutput().toStdString();
    EXPECT_FALSE(QFileInfo::exists(UploadJournal::pathFor(folder, first)));
    EXPECT_TRUE(UploadJournal(secondJournal).load())
        << "the first run's commit removed another IPA's journal";
    EXPECT_EQ(harness.violations(), QString());
}

// `--parallel auto` leaves the number of parts to the measurement, and the step events of --json say
// what it chose, after the announcement that names the choice automatic.
TEST(AcceleratedCli, AnAutomaticParallelismIsAnnouncedAndItsChoiceReportedInTheJsonSteps) {
    SandboxHarness harness;
    QTemporaryDir dir;
    const QString ipa = dir.filePath(QStringLiteral("Auto.ipa"));
    testing_support::runPythonScript(QStringLiteral("../tools/make-ipa.py"),
                                     {ipa, QStringLiteral("--build"), QStringLiteral("41")});
    QProcess run;
    startCli(
        run,
        uploadArguments(ipa, harness.baseUrl().toString(),
                        {QStringLiteral("--parallel"), QStringLiteral("auto"), QStringLiteral("--json")}),
        dir.filePath(QStringLiteral("data")));
    waitFor(run);
    const QString out = QString::fromUtf8(run.readAllStandardOutput());
    EXPECT_EQ(run.exitCode(), 0) << out.toStdString() << run.readAllStandardError().toStdString();
    QStringList steps;
    // With --json each line of output is an event object of its own. Only the texts of the step
    // events are kept, in the order they came.
    for (const QString& line : out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const Json event = Json::parse(line.toStdString());
        if (event["type"] == "step") {
            steps << QString::fromStdString(event["text"].get<std::string>());
        }
    }
    // The 3 is the number of retries used when the command line gives no --retries.
    EXPECT_EQ(
        steps.filter(QStringLiteral("Accelerated transfer: parts in parallel / retries per part auto / 3"))
            .size(),
        1)
        << out.toStdString();
    const QStringList chosen = steps.filter(QStringLiteral("Parts in parallel, chosen by measurement: "));
    ASSERT_EQ(chosen.size(), 1) << out.toStdString();
    // Takes the last word of the line: a text ending in "measurement: 6" gives 6.
    const int parallel = chosen.front().section(QLatin1Char(' '), -1).toInt();
    // The measurement may stay at its starting value or go above it, but not beyond the limit that
    // also applies to a number given by hand.
    EXPECT_GE(parallel, AcceleratedOptions::kAutoStart);
    EXPECT_LE(parallel, AcceleratedOptions::kMaxParallel);
    EXPECT_EQ(harness.violations(), QString());
}

// A disk too full for the journal costs the resume, never the upload, and the step log says so once,
// in the language of the run. The data folder is a file system of one page of its own (a mount
// namespace of the run's own), which the journal's lock fills.
TEST(AcceleratedCli, OnAFullDiskTheRunGoesOnWithoutAJournalAndSaysSoOnce) {
    // `unshare -rm` needs a system that lets an ordinary user create user and mount namespaces.
    // Running `true` in one first finds that out; a missing command, a timeout or a refusal all
    // lead to a skip instead of a failure.
    QProcess probe;
    probe.start(QStringLiteral("unshare"), {QStringLiteral("-rm"), QStringLiteral("true")});
    if (!probe.waitForFinished(10000) || probe.exitStatus() != QProcess::NormalExit ||
        probe.exitCode() != 0) {
        GTEST_SKIP() << "this system gives no mount namespace to a user (unshare -rm)";
    }
    struct Case {
        const char* language;
        const char* notKept;
    };
    const Case cases[] = {
        {"en", "No resume record is kept for this upload; after an interruption it starts afresh: "},
        {"zh", "本次上传不保留续传记录，中断后将从头开始："},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language);
        SandboxHarness harness(SandboxHarness::smallRanges());
        QTemporaryDir dir;
        const QString dataHome = dir.filePath(QStringLiteral("data"));
        // The folder must exist beforehand, because the mount needs a directory to go over.
        ASSERT_TRUE(QDir().mkpath(dataHome));
        const QString ipa = dir.filePath(QStringLiteral("Demo.ipa"));
        testing_support::runPythonScript(QStringLiteral("../tools/make-ipa.py"),
                                         {ipa, QStringLiteral("--build"), QStringLiteral("12"),
                                          QStringLiteral("--payload-bytes"), QStringLiteral("300000")});
        QStringList arguments = apiKeyUploadArguments(
            ipa, harness, {QStringLiteral("--parallel"), QStringLiteral("2"), QStringLiteral("--resume")});
        arguments[arguments.indexOf(QStringLiteral("en"))] = QString::fromLatin1(c.language);
        QProcess run;
        // In `sh -c` the first argument after the script is $0, here the data folder, and the rest
        // are "$@", here the program with its arguments. The 4k file system is visible only inside
        // the namespace and goes away with it. `exec` puts the program in the shell's place, so
        // its input, output and exit code are those of the process started.
        startCli(run,
                 QStringList{QStringLiteral("-rm"), QStringLiteral("sh"), QStringLiteral("-c"),
                             QStringLiteral("mount -t tmpfs -o size=4k tmpfs \"$0\" && exec \"$@\""),
                             dataHome, QStringLiteral(BRENLOW_CLI)} +
                     arguments,
                 dataHome, QString::fromStdString(harness.server.apiKeyPem()), QStringLiteral("unshare"));
        waitFor(run);
        const QString out = QString::fromUtf8(run.readAllStandardOutput());
        EXPECT_EQ(run.exitCode(), 0) << out.toStdString() << run.readAllStandardError().toStdString();
        // Matches lines that begin with a time such as "12:34:56 " followed by the message. The
        // message is escaped, so that its punctuation is not read as part of the pattern.
        const QStringList notKept =
            out.split(QLatin1Char('\n'))
                .filter(QRegularExpression(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d ") +
                                           QRegularExpression::escape(QString::fromUtf8(c.notKept))));
        // Exactly one line: the notice must not be repeated for each part whose record could not
        // be written.
        ASSERT_EQ(notKept.size(), 1) << out.toStdString();
        // The reason given must be the system's own text for a full disk, so a journal lost for
        // some other cause does not pass.
        EXPECT_TRUE(notKept.front().contains(QString::fromLocal8Bit(std::strerror(ENOSPC))))
            << notKept.front().toStdString();
        const auto uploads = harness.server.publicBuildUploads();
        ASSERT_EQ(uploads.size(), 1u);
        // The upload must be complete on the server as well, not merely reported so by the exit
        // code.
        EXPECT_EQ(uploads.front().state, "COMPLETE");
        EXPECT_EQ(harness.violations(), QString());
    }
}
