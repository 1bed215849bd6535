// The Qt platform of the public-file service: file reads and writes on
// their worker threads answered on the user-interface thread, and the file
// dialogs, answered through their widgets (the toolkit's own dialogs, never
// a native one), also end to end under DesktopPublicFiles.
#include "panels/qt_public_files_platform.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <optional>
#include <string>
#include <vector>

#include "qt_test_environment.h"
#include "support/transfer_simulator.h"
#include "transfer/desktop_public_files.h"

namespace qiv::test {
namespace {

using panels::QtPublicFilesPlatform;

constexpr int kTimeoutMs = 10000;

class QtPlatformTest : public ::testing::Test {
protected:
    void SetUp() override {
        QApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
        ASSERT_TRUE(folder_.isValid());
    }

    std::string path(const char* name) const {
        return QFile::encodeName(folder_.filePath(name)).toStdString();
    }
    void put(const char* name, const std::string& bytes) {
        QFile file(folder_.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes.data(), static_cast<qint64>(bytes.size()));
    }

    struct Stream {
        std::vector<std::size_t> chunks;
        std::string bytes;
        bool ended = false;
        std::exception_ptr failure;
        bool onUiThread = true;
    };
    // Reads `name`; the handler cancels after `keepChunks` chunks when given.
    Stream read(const char* name, std::size_t bound, std::optional<std::size_t> keepChunks = std::nullopt) {
        Stream stream;
        QThread* const ui = QThread::currentThread();
        platform_.readStream(
            path(name), bound,
            [&](ByteView chunk) {
                stream.onUiThread = stream.onUiThread && QThread::currentThread() == ui;
                stream.chunks.push_back(chunk.size());
                stream.bytes.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
                return !keepChunks || stream.chunks.size() < *keepChunks;
            },
            [&](std::exception_ptr failure) {
                stream.onUiThread = stream.onUiThread && QThread::currentThread() == ui;
                stream.ended = true;
                stream.failure = failure;
            });
        if (keepChunks) {
            // No end follows a cancel: wait a little for anything that should not come.
            QTest::qWait(200);
        } else {
            EXPECT_TRUE(QTest::qWaitFor([&] { return stream.ended; }, kTimeoutMs));
        }
        return stream;
    }

    // The dialog the platform is showing, once it shows.
    QFileDialog* dialog(const char* name) {
        QFileDialog* found = nullptr;
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                for (QWidget* widget : QApplication::topLevelWidgets()) {
                    if (widget->objectName() == QLatin1String(name) && widget->isVisible())
                        found = qobject_cast<QFileDialog*>(widget);
                }
                return found != nullptr;
            },
            kTimeoutMs));
        return found;
    }

    QTemporaryDir folder_;
    QtPublicFilesPlatform platform_;
};

TEST_F(QtPlatformTest, StreamsInBoundedChunksOnTheUiThread) {
    const std::string content(2 * QtPublicFilesPlatform::kChunkBytes + 100, 'x');
    put("whole.json", content);
    Stream whole = read("whole.json", 100001);
    EXPECT_EQ(whole.bytes, content);
    EXPECT_EQ(whole.failure, nullptr);
    EXPECT_TRUE(whole.onUiThread);
    for (std::size_t size : whole.chunks) EXPECT_LE(size, QtPublicFilesPlatform::kChunkBytes);

    // Nothing past the bound is delivered.
    put("large.json", std::string(100010, 'y'));
    EXPECT_EQ(read("large.json", 100001).bytes.size(), 100001U);

    // A cancel stops the chunks and the end.
    Stream cancelled = read("large.json", 100001, 1);
    EXPECT_EQ(cancelled.chunks.size(), 1U);
    EXPECT_FALSE(cancelled.ended);

    Stream missing = read("missing.json", 100001);
    EXPECT_NE(missing.failure, nullptr);
    EXPECT_TRUE(missing.bytes.empty());
}

TEST_F(QtPlatformTest, WritesWholeFilesOrFails) {
    std::optional<std::exception_ptr> result;
    platform_.writeFile(path("approval.json"), "{\"schema\":\"x\"}",
                        [&](std::exception_ptr failure) { result = failure; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, kTimeoutMs));
    EXPECT_EQ(*result, nullptr);
    QFile written(folder_.filePath("approval.json"));
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), QByteArray("{\"schema\":\"x\"}"));

    result.reset();
    platform_.writeFile(path("no-such-folder/approval.json"), "{}",
                        [&](std::exception_ptr failure) { result = failure; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, kTimeoutMs));
    EXPECT_NE(*result, nullptr);
}

TEST_F(QtPlatformTest, DialogsAnswerThePathOrACancel) {
    const PublicFileType& type = DesktopPublicFiles::fileType();
    put("request.json", "{}");

    std::optional<std::optional<std::string>> chosen;
    platform_.openDialog(type, [&](std::optional<std::string> path, std::exception_ptr) { chosen = path; });
    EXPECT_FALSE(chosen.has_value()) << "the dialog does not block";
    QFileDialog* open = dialog("public-open-dialog");
    ASSERT_NE(open, nullptr);
    EXPECT_EQ(open->nameFilters(), QStringList{QStringLiteral("QIV public JSON (*.json)")});
    EXPECT_EQ(open->acceptMode(), QFileDialog::AcceptOpen);
    open->selectFile(folder_.filePath("request.json"));
    static_cast<QDialog*>(open)->accept();  // as the Open button does
    ASSERT_TRUE(QTest::qWaitFor([&] { return chosen.has_value(); }, kTimeoutMs));
    EXPECT_EQ(*chosen, path("request.json"));

    chosen.reset();
    platform_.saveDialog(type, "qiv-seller-public-approval.json",
                         [&](std::optional<std::string> path, std::exception_ptr) { chosen = path; });
    QFileDialog* save = dialog("public-save-dialog");
    ASSERT_NE(save, nullptr);
    EXPECT_EQ(save->acceptMode(), QFileDialog::AcceptSave);
    EXPECT_EQ(save->defaultSuffix(), QStringLiteral("json"));
    EXPECT_TRUE(save->selectedFiles().value(0).endsWith(QStringLiteral("qiv-seller-public-approval.json")));
    save->reject();
    ASSERT_TRUE(QTest::qWaitFor([&] { return chosen.has_value(); }, kTimeoutMs));
    EXPECT_EQ(*chosen, std::nullopt);
}

TEST_F(QtPlatformTest, PublicFilesOpenARequestFileThroughTheDialog) {
    const sim::TransferSimulator order("seller", sim::testParty("seller").privateKey);
    const std::string envelope = sim::text(order.envelope(order.request("contract")));
    put("request.json", envelope);
    DesktopPublicFiles files(sim::testSettings("seller"), platform_);

    std::optional<json::Value> answer;
    files.invokeMethod("open", json::Value(), [&](json::Value value, std::exception_ptr failure) {
        EXPECT_EQ(failure, nullptr);
        answer = std::move(value);
    });
    QFileDialog* open = dialog("public-open-dialog");
    ASSERT_NE(open, nullptr);
    open->selectFile(folder_.filePath("request.json"));
    static_cast<QDialog*>(open)->accept();  // as the Open button does
    ASSERT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, kTimeoutMs));
    ASSERT_TRUE(answer->isString());
    EXPECT_EQ(answer->asString(), envelope);
    EXPECT_FALSE(files.busy());
}

}  // namespace
}  // namespace qiv::test
