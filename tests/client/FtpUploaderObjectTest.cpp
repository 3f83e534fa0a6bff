// The node "ftpupload" and its destinations through the command shell: the
// answers of "add" and "upload", help, info, masking and the settings round
// trip. The destinations point at a port nobody listens on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FtpUploadRoots.h"
#include "client/FtpUploader.h"
#include "core/Masking.h"
#include "support/ChildProcess.h"

namespace korvex {
namespace {

using namespace std::string_literals;

class FtpUploadList : public testing::FtpUploadRoots {
protected:
    const std::string Port = std::to_string(testsupport::FreePort());
    std::string Add(const std::string& rest) { return Execute("ftpupload.add " + rest, nullptr); }
};

TEST_F(FtpUploadList, AddAnswersInItsOrder) {
    const struct {
        std::string Params;
        std::string Answer;
    } cases[] = {
        {"s1 127.0.0.1 " + Port + " u pw Passive pub/", "ftpupload.s1"},
        {"s1 127.0.0.1 " + Port + " u pw passive pub/", "name \"s1\" already in use"},
        {"S1 127.0.0.1 " + Port + " u pw passive pub/", "name \"S1\" already in use"},
        {"s2 127.0.0.1 " + Port + " u pw ftp pub/", "Use either keyword passive or active, not \"ftp\""},
        {"s1 127.0.0.1 " + Port + " u pw ftp pub/", "Use either keyword passive or active, not \"ftp\""},
        {"s2 127.0.0.1 x21 u pw ftp pub/", "'x21' is not a valid integer value"},
        {"s2 127.0.0.1 " + Port + " u pw passive", "Bad param count"},
        {"s2 127.0.0.1 " + Port + " u pw passive pub/ extra", "Bad param count"},
        {"s2 127.0.0.1 x21 u pw ftp", "Bad param count"},
        {"s2 127.0.0.1 " + Port + " u p\rw passive pub/", "Bad parameter value"},
        {"s2 127.0.0.1 " + Port + " u pw passive pub\r/", "Bad parameter value"},
        {"s2 127.0.0.1 " + Port + " u\0x pw passive pub/"s, "Bad parameter value"},
        {"s2 127.0.0.1 x21 u p\rw ftp pub/", "Bad parameter value"},
        {"s2 127.0.0.1 " + Port + " u \"my secret\" ACTIVE \"\"", "ftpupload.s2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Params);
        EXPECT_EQ(Add(c.Params), c.Answer);
    }
    EXPECT_EQ(Execute("ftpupload.count", nullptr), "2");
    EXPECT_TRUE(Destination("s1")->Uploader().Passive);
    EXPECT_FALSE(Destination("s2")->Uploader().Passive);
    EXPECT_EQ(Destination("s2")->Uploader().Password, "my secret");
    EXPECT_EQ(Destination("s2")->Uploader().Directory, "");
}

TEST_F(FtpUploadList, UploadAnswers) {
    Add("s1 127.0.0.1 " + Port + " u pw passive pub/");
    const struct {
        std::string Command;
        std::string Answer;
    } cases[] = {
        {"ftpupload.s1.upload", "requires filename"},
        {"ftpupload.s1.upload \"\"", "requires filename"},
        {"ftpupload.s1.UPLOAD shots\\a.jpg", ""},
        {"ftpupload.s1.upload a\rb.jpg", "Bad file name"},
        {"ftpupload.s1.nosuch", "Unknown command"},
        {"ftpupload.nosuch", "Unknown command"},
        {"ftpupload.s1.disable", "disabled"},
        {"ftpupload.s1.upload a.jpg", "Disabled"},
        {"ftpupload.s1.enable", "enabled"},
        {"ftpupload.s1", "[1] s1 [ENABLED] ftp://u@127.0.0.1:" + Port + "/pub/ "},
        {"ftpupload.s1.destroy", "Destroyed"},
        {"ftpupload.count", "0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Command);
        EXPECT_EQ(Execute(c.Command, nullptr), c.Answer);
    }
}

TEST_F(FtpUploadList, HelpTables) {
    Add("s1 127.0.0.1 " + Port + " u pw passive pub/");
    const std::string list = Execute("ftpupload.help", nullptr);
    const std::string listTail =
        "[id]                           Return Ftp Uploader by [ID]\n"
        "Add <name> <server addresss> <port> <user>  Add new ftp uploader\n"
        "    <password> <active/passive> <directory>\n";
    ASSERT_GE(list.size(), listTail.size());
    EXPECT_EQ(list.substr(list.size() - listTail.size()), listTail);

    const std::string leaf = Execute("ftpupload.s1.help", nullptr);
    const std::string leafTail =
        "destroy                        Remove this Ftp Uploader\n"
        "upload <file>                  Place a file into upload queue\n";
    ASSERT_GE(leaf.size(), leafTail.size());
    EXPECT_EQ(leaf.substr(leaf.size() - leafTail.size()), leafTail);
    EXPECT_EQ(Help().find("ftpupload.help                 Help about ftp uploading\n") != std::string::npos, true);
}

// The password is the fifth parameter of "add": a received line shows it
// masked; the display address and the info line never show it.
TEST_F(FtpUploadList, ThePasswordOfAddIsMaskedAndNeverDisplayed) {
    EXPECT_EQ(MaskPasswords("ftpupload.add s1 127.0.0.1 21 u s3cret passive pub/"),
              "ftpupload.add s1 127.0.0.1 21 u ***** passive pub/");
    EXPECT_EQ(MaskPasswords("ftpupload.add s1 127.0.0.1 21 u \"my s3cret\" passive pub/"),
              "ftpupload.add s1 127.0.0.1 21 u ***** passive pub/");
    Add("s1 127.0.0.1 " + Port + " u s3cret passive pub/");
    for (const std::string& shown : {Execute("ftpupload.s1", nullptr), Execute("ftpupload.all.info", nullptr),
                                     Execute("ftpupload.s1.help", nullptr), Destination("s1")->GetURL()})
        EXPECT_EQ(shown.find("s3cret"), std::string::npos) << shown;
    EXPECT_NE(Settings().find("s3cret"), std::string::npos);
}

// Saved, fresh roots, loaded, saved again: the same text. A password with a
// blank and an empty directory come back too.
TEST_F(FtpUploadList, SettingsLoadBackAsTheyWereSaved) {
    testsupport::TempDir dir;
    Add("s1 127.0.0.1 " + Port + " u pw passive pub/");
    Add("s2 ftp.example.org 2121 \"the user\" \"my secret\" active \"\"");
    Add("s3 127.0.0.1 " + Port + " u \"a;b\" passive \"dir with blanks/\"");
    Execute("ftpupload.s3.disable", nullptr);
    Execute("ftpupload.s1.log.add f file " + dir.File("s1.log"), nullptr);
    Execute("ftpupload.s2.name renamed", nullptr);

    const std::string saved = Settings();
    const std::string section = "// Ftp Uploaders //\n"
                                "ftpupload.add s1 127.0.0.1 " + Port + " u pw passive pub/\n"
                                "ftpupload.add renamed ftp.example.org 2121 \"the user\" \"my secret\" active \"\"\n"
                                "ftpupload.add s3 127.0.0.1 " + Port + " u \"a;b\" passive \"dir with blanks/\"\n"
                                "ftpupload.s1.name s1\n"
                                "ftpupload.s1.log.add f file " + dir.File("s1.log") + "\n";
    EXPECT_NE(saved.find(section), std::string::npos) << saved;
    EXPECT_NE(saved.find("ftpupload.s3.disable\n"), std::string::npos) << saved;
    const std::string ours = GetFtpUploadList()->Settings();
    Execute("save " + dir.File("all.cfg"), nullptr);

    Stop();
    Start();
    Execute("load " + dir.File("all.cfg"), nullptr);
    EXPECT_EQ(GetFtpUploadList()->Settings(), ours);
    ASSERT_NE(Destination("renamed"), nullptr);
    EXPECT_EQ(Destination("renamed")->Uploader().Password, "my secret");
    EXPECT_EQ(Destination("renamed")->Uploader().Directory, "");
    EXPECT_EQ(Destination("s3")->Uploader().Password, "a;b");
}

}  // namespace
}  // namespace korvex
