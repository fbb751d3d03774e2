/*
 * Checks how writeAssetDescription turns an IPA into a property list on disk and records that file
 * in the UploadSession it was given. A test has a Python script build an IPA, fills a session with
 * its path, name and size, runs the function and reads back the file named by the session. TMPDIR
 * must point at the test's own directory before the call, because the private folder is made below
 * it. A missing fact gives false and leaves the session without a path, while a value of the wrong
 * type throws.
 */
#include "core/upload/AssetDescription.h"
#include "core/delivery/UploadSession.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using testing_support::readFile;
using testing_support::runPythonScript;

namespace {

// Each test gets its own temporary directory as TMPDIR, so the private folder is created fresh.
class AssetDescriptionTest : public ::testing::Test {
protected:
    // The environment belongs to the whole process, so the old value is kept for TearDown and
    // these tests cannot share a process with others running at the same time.
    void SetUp() override {
        previousTmp_ = qgetenv("TMPDIR");
        qputenv("TMPDIR", tmp_.path().toUtf8());
    }
    void TearDown() override { qputenv("TMPDIR", previousTmp_); }

    // Runs the IPA script with the target path first and the test's own arguments after it, and
    // returns that path. Using one name twice in a test means the same path.
    QString makeIpa(const QString& name, const QStringList& args = {}) {
        const QString path = ipas_.filePath(name);
        runPythonScript(QStringLiteral("../tools/make-ipa.py"), QStringList{path} + args);
        return path;
    }

    // Fills in what the description needs to know about the archive itself. The size is read from
    // the file, so the IPA has to be built first; QFileInfo gives 0 for a file that does not
    // exist.
    UploadSession sessionFor(const QString& ipa) {
        UploadSession session;
        session.ipaPath = ipa;
        session.ipaFileName = QFileInfo(ipa).fileName();
        session.ipaFileSize = QFileInfo(ipa).size();
        return session;
    }

    // The IPAs live in a directory apart from TMPDIR, so that what appears under `tmp_` comes from
    // the code under test.
    QTemporaryDir tmp_;
    QTemporaryDir ipas_;
    QByteArray previousTmp_;
};

} // namespace

TEST_F(AssetDescriptionTest, WritesTheDescriptionWithItsKeysInOrderAndRecordsTheFile) {
    const QString ipa =
        makeIpa(QStringLiteral("My App.ipa"), {QStringLiteral("--build"), QStringLiteral("1.0.3"),
                                               QStringLiteral("--name"), QStringLiteral("MyApp")});
    UploadSession session = sessionFor(ipa);
    ASSERT_TRUE(writeAssetDescription(session, nullptr));

    // The session's path is an optional that may be read only after a successful run, hence the
    // ASSERT before it.
    const QString path = *session.infoPlistPath;
    EXPECT_EQ(QFileInfo(path).dir().path(), tmp_.path() + QStringLiteral("/brenlow-%1").arg(::getuid()));
    // The pattern is anchored at both ends: the fixed prefix, one to nine digits and the
    // extension, with no folder in the name.
    EXPECT_TRUE(session.infoPlistFileName->contains(
        QRegularExpression(QStringLiteral("^AppStoreInfo\\d{1,9}\\.plist$"))));
    EXPECT_EQ(QFileInfo(path).fileName(), *session.infoPlistFileName);
    const QByteArray text = readFile(path);
    // The recorded size counts bytes of the written file, not characters.
    EXPECT_EQ(session.infoPlistFileSize, text.size());
    EXPECT_TRUE(text.endsWith("</plist>\n"));

    // The expected text starts at the outer dict, leaving the XML header open, and stops inside
    // the embedded Info.plist. Keys stand in byte order, capitals before small letters:
    // CFBundleVersion, Info.plist, then bundle-identifier further down. %1 is the archive's size
    // from the session.
    const QString expectedStart =
        QStringLiteral(
            "<dict>\n"
            "  <key>product-metadata</key>\n"
            "  <dict>\n"
            "    <key>archive-bytes</key>\n"
            "    <integer>%1</integer>\n"
            "    <key>file-name</key>\n"
            "    <string>My App.ipa</string>\n"
            "    <key>packages</key>\n"
            "    <array>\n"
            "      <dict>\n"
            "        <key>bundles</key>\n"
            "        <array>\n"
            "          <dict>\n"
            "            <key>CFBundleShortVersionString</key>\n"
            "            <string>1.0.0</string>\n"
            "            <key>CFBundleVersion</key>\n"
            "            <string>1.0.3</string>\n" // as written in Info.plist, although it is no integer
            "            <key>Info.plist</key>\n"
            "            <dict>\n"
            "              <key>content</key>\n"
            "              <dict>\n"
            "                <key>CFBundleDevelopmentRegion</key>\n")
            .arg(session.ipaFileSize);
    EXPECT_TRUE(QString::fromUtf8(text).contains(expectedStart)) << text.toStdString();
    // These keys come after the embedded dictionary, so they are matched as a separate piece. The
    // identifier is the script's own default, as this test passes none.
    EXPECT_TRUE(text.contains("            <key>bundle-identifier</key>\n"
                              "            <string>com.example.demo</string>\n"
                              "            <key>platform-display-name</key>\n"
                              "            <string>iOS App</string>\n"
                              "          </dict>\n"));
    // The embedded Info.plist keeps its value kinds.
    EXPECT_TRUE(text.contains("                <key>LSRequiresIPhoneOS</key>\n                <true/>\n"));
    // The match ends after the first array element, so further device families may follow.
    EXPECT_TRUE(text.contains("                <key>UIDeviceFamily</key>\n                <array>\n"
                              "                  <integer>1</integer>\n"));
}

TEST_F(AssetDescriptionTest, EveryRunWritesANewFileInAFolderOnlyTheUserCanEnter) {
    UploadSession session = sessionFor(makeIpa(QStringLiteral("a.ipa")));
    ASSERT_TRUE(writeAssetDescription(session, nullptr));
    // The second run overwrites the path in the same session, so the first one has to be copied
    // before it.
    const QString first = *session.infoPlistPath;
    ASSERT_TRUE(writeAssetDescription(session, nullptr));
    EXPECT_NE(*session.infoPlistPath, first);
    EXPECT_TRUE(QFile::exists(first)); // descriptions are left where they are

    // lstat describes the name itself and does not follow a link, so a link to some private folder
    // would not be taken for the folder.
    struct stat info {};
    ASSERT_EQ(::lstat(QFileInfo(first).path().toUtf8().constData(), &info), 0);
    // The mask drops the file type bits; 0700 leaves the owner all rights and group and others
    // none.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(AssetDescriptionTest, RefusesAFolderSomeoneElseCouldHavePlanted) {
    // A link at the private folder's name, pointing where an attacker wants us to write.
    QTemporaryDir elsewhere;
    // This must be the very name the function builds, uid included, or the link would not be in
    // its way.
    const QString folder = tmp_.path() + QStringLiteral("/brenlow-%1").arg(::getuid());
    ASSERT_TRUE(QFile::link(elsewhere.path(), folder));
    UploadSession session = sessionFor(makeIpa(QStringLiteral("a.ipa")));
    EXPECT_FALSE(writeAssetDescription(session, nullptr));
    // Refusing is not enough: the session must not name a file, and nothing may have been written
    // through the link.
    EXPECT_FALSE(session.infoPlistPath);
    EXPECT_TRUE(QDir(elsewhere.path()).isEmpty());

    // A real folder that others may enter is refused as well.
    QFile::remove(folder);
    // Removing the link, not its target, has freed the name; otherwise mkdir would fail here.
    ASSERT_TRUE(QDir().mkdir(folder));
    // The mode is set explicitly because the one mkdir leaves depends on the umask. With 0755
    // group and others can read and enter the folder.
    ASSERT_EQ(::chmod(folder.toUtf8().constData(), 0755), 0);
    EXPECT_FALSE(writeAssetDescription(session, nullptr));
}

// An XML Info.plist (React Native, Cordova, older Xcode) describes the IPA exactly as a binary one does.
TEST_F(AssetDescriptionTest, AnXmlInfoPlistGivesTheDescriptionOfItsBinaryTwin) {
    // Indexed by the loop's bool: 0 holds the description of the binary plist, 1 that of the XML
    // one.
    QByteArray descriptions[2];
    for (const bool xml : {false, true}) {
        // Both archives carry the same name because the description contains the file name, which
        // would otherwise differ.
        const QString name = QStringLiteral("Twin.ipa");
        QFile::remove(ipas_.filePath(name));
        UploadSession session =
            sessionFor(makeIpa(name, xml ? QStringList{QStringLiteral("--xml-plist")} : QStringList{}));
        ASSERT_TRUE(writeAssetDescription(session, nullptr));
        descriptions[xml] = readFile(*session.infoPlistPath);
    }
    // The archives differ in size only; the Info.plist content is the same dictionary.
    const QRegularExpression size(QStringLiteral("<key>archive-bytes</key>\\s*<integer>\\d+</integer>"));
    // The archive size is cut from both texts, and everything else has to match character for
    // character.
    EXPECT_EQ(QString::fromUtf8(descriptions[0]).remove(size),
              QString::fromUtf8(descriptions[1]).remove(size));
}

TEST_F(AssetDescriptionTest, ReportsMissingFactsByReturningFalse) {
    struct Case {
        const char* name;
        QStringList args;
    };
    // One case has a short version that is present but empty, the other lacks CFBundleIdentifier
    // altogether; both count as missing facts.
    const Case cases[] = {
        {"empty-short-version.ipa", {QStringLiteral("--version"), QString()}},
        {"no-identifier.ipa",
         {QStringLiteral("--info-json"),
          QStringLiteral(R"({"CFBundleVersion":"1","CFBundleShortVersionString":"1.0"})")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UploadSession session = sessionFor(makeIpa(QString::fromLatin1(c.name), c.args));
        EXPECT_FALSE(writeAssetDescription(session, nullptr));
        EXPECT_FALSE(session.infoPlistPath);
    }
    // A session without an IPA path is answered with false as well, not with an exception.
    UploadSession noIpa;
    EXPECT_FALSE(writeAssetDescription(noIpa, nullptr));

    // A version that is not a text is not a handled failure.
    UploadSession typed = sessionFor(makeIpa(
        QStringLiteral("typed.ipa"),
        {QStringLiteral("--info-json"),
         QStringLiteral(
             R"({"CFBundleVersion":7,"CFBundleShortVersionString":"1.0","CFBundleIdentifier":"x"})")}));
    // The build number here is the JSON number 7, so the key is present with the wrong type. That
    // leaves the function as an exception, and callers that look at the return value alone will
    // not see it.
    EXPECT_THROW(writeAssetDescription(typed, nullptr), TypeMismatchError);
}
