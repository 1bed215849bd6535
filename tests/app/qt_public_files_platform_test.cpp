// The Qt platform of the public-file service: file reads and writes on
// their worker threads answered on the user-interface thread, and the file
// dialogs, answered through their widgets (the toolkit's own dialogs, never
// a native one), also end to end under DesktopPublicFiles and the guided
// transfer panel; paths in any script, files that are not regular files,
// the folder history the dialogs leave in Qt's settings, and the end of the
// platform with operations in flight.
#include "host/qt_public_files_platform.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QPointer>
#include <QScopeGuard>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTreeView>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "panel_fixture.h"
#include "panels/production_transfer_panel.h"
#include "qt_test_environment.h"
#include "review/transfer_lines.h"
#include "support/transfer_simulator.h"
#include "transfer/desktop_public_files.h"

namespace qiv::test {
namespace {

using host::QtPublicFilesPlatform;

constexpr int kTimeoutMs = 10000;

class QtPlatformTest : public ::testing::Test {
protected:
    void SetUp() override {
        QApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
        ASSERT_TRUE(folder_.isValid());
    }

    // Paths cross the platform as UTF-8.
    std::string path(const QString& name) const { return folder_.filePath(name).toStdString(); }
    void put(const QString& name, const std::string& bytes) {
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
    Stream read(const QString& name, std::size_t bound,
                std::optional<std::size_t> keepChunks = std::nullopt) {
        return readPath(path(name), bound, keepChunks);
    }
    Stream readPath(const std::string& target, std::size_t bound,
                    std::optional<std::size_t> keepChunks = std::nullopt) {
        Stream stream;
        QThread* const ui = QThread::currentThread();
        platform_.readStream(
            target, bound,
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
    static QFileDialog* dialog(const char* name) {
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

    // Writes through the platform and waits for the answer.
    std::exception_ptr write(const QString& name, std::string bytes) {
        std::optional<std::exception_ptr> result;
        platform_.writeFile(path(name), std::move(bytes),
                            [&](std::exception_ptr failure) { result = failure; });
        EXPECT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, kTimeoutMs));
        return result.value_or(nullptr);
    }
    std::string contentOf(const QString& name) const {
        QFile file(folder_.filePath(name));
        if (!file.open(QIODevice::ReadOnly)) return "<unreadable>";
        return file.readAll().toStdString();
    }

    QTemporaryDir folder_;
    QtPublicFilesPlatform platform_;
};

std::string messageOf(const std::exception_ptr& failure) {
    try {
        if (failure) std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return e.what();
    }
    return {};
}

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
    EXPECT_EQ(write("approval.json", "{\"schema\":\"x\"}"), nullptr);
    EXPECT_EQ(contentOf("approval.json"), "{\"schema\":\"x\"}");
    EXPECT_NE(write("no-such-folder/approval.json", "{}"), nullptr);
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

// The request is opened from Downloads and its approval saved beside it, the
// backup kind of file in Documents; each dialog says what it opens or saves,
// offers the usual folders and fits its columns to the names.
TEST_F(QtPlatformTest, DialogsStartWhereTheFilesAreAndSayWhatTheyAreFor) {
#ifdef _WIN32
    // The account's own folders; the request goes into a folder of its own there.
    const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    ASSERT_TRUE(QDir().mkpath(downloads) && QDir().mkpath(documents));
    QTemporaryDir orders(downloads + QStringLiteral("/qiv-test-XXXXXX"));
    ASSERT_TRUE(orders.isValid());
    const QString orderFolder = orders.filePath(QStringLiteral("order 7"));
#else
    // Downloads and Documents of the XDG user folders, in the test's folder.
    QTemporaryDir config;
    ASSERT_TRUE(config.isValid());
    const QString downloads = folder_.filePath(QStringLiteral("Downloads"));
    const QString documents = folder_.filePath(QStringLiteral("Documents"));
    const QString orderFolder = downloads + QStringLiteral("/order 7");
    {
        QFile dirs(config.filePath(QStringLiteral("user-dirs.dirs")));
        ASSERT_TRUE(dirs.open(QIODevice::WriteOnly));
        dirs.write(QStringLiteral("XDG_DOWNLOAD_DIR=\"%1\"\nXDG_DOCUMENTS_DIR=\"%2\"\n")
                       .arg(downloads, documents)
                       .toUtf8());
    }
    const QByteArray configBefore = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
    const auto restoreConfig = qScopeGuard([configBefore] {
        if (configBefore.isNull()) {
            qunsetenv("XDG_CONFIG_HOME");
        } else {
            qputenv("XDG_CONFIG_HOME", configBefore);
        }
    });
#endif
    ASSERT_TRUE(QDir().mkpath(orderFolder) && QDir().mkpath(documents));
    ASSERT_EQ(QStandardPaths::writableLocation(QStandardPaths::DownloadLocation), downloads);

    const auto expectFitted = [&](QFileDialog* shown) {
        const QList<QUrl> sidebar = shown->sidebarUrls();
        EXPECT_TRUE(sidebar.contains(QUrl::fromLocalFile(downloads)));
        EXPECT_TRUE(sidebar.contains(QUrl::fromLocalFile(documents)));
        EXPECT_EQ(shown->viewMode(), QFileDialog::Detail);
        auto* list = shown->findChild<QTreeView*>(QStringLiteral("treeView"));
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(list->header()->sectionResizeMode(0), QHeaderView::Stretch);
        EXPECT_GE(shown->width(), 880);
    };

    const sim::TransferSimulator order("seller", sim::testParty("seller").privateKey);
    const std::string envelope = sim::text(order.envelope(order.request("contract")));
    const QString request = orderFolder + QStringLiteral("/request.json");
    {
        QFile file(request);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(envelope.data(), static_cast<qint64>(envelope.size()));
    }
    DesktopPublicFiles files(sim::testSettings("seller"), platform_);
    bool opened = false;
    files.invokeMethod("open", json::Value(), [&](json::Value value, std::exception_ptr) { opened = value.isString(); });
    QFileDialog* open = dialog("public-open-dialog");
    ASSERT_NE(open, nullptr);
    EXPECT_EQ(open->windowTitle(), QString::fromUtf8(DesktopPublicFiles::kOpenTitle));
    EXPECT_EQ(open->directory().absolutePath(), downloads);
    expectFitted(open);
    open->selectFile(request);
    static_cast<QDialog*>(open)->accept();
    ASSERT_TRUE(QTest::qWaitFor([&] { return opened; }, kTimeoutMs));

    // The approval: beside its request, under the name asked for.
    const std::string approval = R"({"schema":"qiv-production-contract-proof-v1"})";
    const std::string name = "qiv-seller-order-1b4e28ba-contract-approval.json";
    std::optional<bool> saved;
    files.invokeMethod("save",
                       json::Value(json::Object{{"content", json::Value(approval)}, {"fileName", json::Value(name)}}),
                       [&](json::Value value, std::exception_ptr) { saved = value.isBool() && value.asBool(); });
    QFileDialog* save = dialog("public-save-dialog");
    ASSERT_NE(save, nullptr);
    EXPECT_EQ(save->windowTitle(), QString::fromUtf8(DesktopPublicFiles::kSaveTitle));
    EXPECT_EQ(save->directory().absolutePath(), orderFolder);
    EXPECT_TRUE(save->selectedFiles().value(0).endsWith(QString::fromStdString("/order 7/" + name)));
    expectFitted(save);
    save->reject();
    ASSERT_TRUE(QTest::qWaitFor([&] { return saved.has_value(); }, kTimeoutMs));

    // A save with no folder of its own starts in Documents.
    std::optional<std::optional<std::string>> chosen;
    platform_.saveDialog(DesktopPublicFiles::fileType(), "backup.json",
                         [&](std::optional<std::string> path, std::exception_ptr) { chosen = path; });
    QFileDialog* plain = dialog("public-save-dialog");
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->directory().absolutePath(), documents);
    plain->reject();
    ASSERT_TRUE(QTest::qWaitFor([&] { return chosen.has_value(); }, kTimeoutMs));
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

// Folder names in several scripts: each path reaches the file system as
// named, through the dialog, the read and the write alike.
TEST_F(QtPlatformTest, PathsInAnyScriptOpenAndSaveAsNamed) {
    const PublicFileType& type = DesktopPublicFiles::fileType();
    for (const QString& folder : {QStringLiteral("Łódź"), QStringLiteral("Кириллица"),
                                  QStringLiteral("漢字フォルダ"), QStringLiteral("emoji 🙂 folder")}) {
        SCOPED_TRACE(folder.toStdString());
        ASSERT_TRUE(QDir(folder_.path()).mkpath(folder));
        const QString request = folder + QStringLiteral("/request.json");
        put(request, "{\"a\":1}");

        std::optional<std::optional<std::string>> chosen;
        platform_.openDialog(type,
                             [&](std::optional<std::string> path, std::exception_ptr) { chosen = path; });
        QFileDialog* open = dialog("public-open-dialog");
        ASSERT_NE(open, nullptr);
        open->selectFile(folder_.filePath(request));
        static_cast<QDialog*>(open)->accept();
        ASSERT_TRUE(QTest::qWaitFor([&] { return chosen.has_value(); }, kTimeoutMs));
        ASSERT_TRUE(chosen->has_value());
        EXPECT_EQ(**chosen, path(request));
        EXPECT_EQ(QString::fromStdString(**chosen), folder_.filePath(request));

        const Stream stream = read(request, 100001);
        EXPECT_EQ(stream.failure, nullptr) << messageOf(stream.failure);
        EXPECT_EQ(stream.bytes, "{\"a\":1}");
        const QString approval = folder + QStringLiteral("/approval ✓.json");
        EXPECT_EQ(write(approval, "{}"), nullptr);
        EXPECT_EQ(contentOf(approval), "{}");
    }
}

// A folder, a FIFO or a device is refused before it is opened: a FIFO with
// no writer would block the reader for good, a device would never end. A
// save never replaces one. The platform serves the next file as before.
TEST_F(QtPlatformTest, NonRegularFilesAreRefusedBeforeOpening) {
    ASSERT_TRUE(QDir(folder_.path()).mkdir(QStringLiteral("folder.json")));
    put("request.json", "{}");
    std::vector<std::pair<const char*, std::string>> refused = {{"folder", path("folder.json")}};
    std::vector<QString> kept = {QStringLiteral("folder.json")};
#ifndef _WIN32
    ASSERT_EQ(::mkfifo(QFile::encodeName(folder_.filePath("pipe.json")).constData(), 0600), 0);
    refused.insert(refused.end(), {{"fifo", path("pipe.json")}, {"device", "/dev/zero"}});
    kept.push_back(QStringLiteral("pipe.json"));
#endif
    for (const auto& [kind, target] : refused) {
        SCOPED_TRACE(kind);
        const Stream stream = readPath(target, 100001);
        EXPECT_TRUE(stream.chunks.empty());
        EXPECT_NE(messageOf(stream.failure).find("not a regular file"), std::string::npos)
            << messageOf(stream.failure);
        EXPECT_EQ(read("request.json", 100001).bytes, "{}");
    }
    for (const QString& target : kept) {
        SCOPED_TRACE(target.toStdString());
        EXPECT_NE(messageOf(write(target, "{}")).find("not a regular file"), std::string::npos);
        EXPECT_FALSE(QFileInfo(folder_.filePath(target)).isFile());
    }
}

#ifndef _WIN32
// Picked in the open dialog of the guided transfer panel, a FIFO gives the
// panel's open failure; the service is free again, and the next pick of a
// request file loads it.
TEST_F(QtPlatformTest, PanelRefusesAFifoAndOpensTheNextFile) {
    StoredIdentity& identity = StoredIdentity::ready();
    identity.ensureUnlocked();
    const std::string request = sim::text(identity.order().envelope(identity.order().request("contract")));
    put("request.json", request);
    ASSERT_EQ(::mkfifo(QFile::encodeName(folder_.filePath("pipe.json")).constData(), 0600), 0);
    DesktopPublicFiles files(sim::testSettings("seller"), platform_);
    TestClock clock;
    PanelWindow window;
    auto* panel = window.hold(new panels::ProductionTransferPanel(identity.session(), files, clock.clock()));
    const auto pick = [&](const char* name) {
        window.press(QStringLiteral("guided-open"));
        QFileDialog* open = dialog("public-open-dialog");
        ASSERT_NE(open, nullptr);
        open->selectFile(folder_.filePath(name));
        static_cast<QDialog*>(open)->accept();
    };
    pick("pipe.json");
    const QString status = QStringLiteral("guided-status");
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return window.shownText(status) == QString::fromUtf8(review::transfer_text::kOpenFailed); },
        kTimeoutMs))
        << window.shownText(status).toStdString();
    EXPECT_FALSE(files.busy());
    EXPECT_FALSE(panel->requestText().has_value());

    pick("request.json");
    EXPECT_TRUE(QTest::qWaitFor([&] { return panel->requestText() == request; }, kTimeoutMs))
        << window.shownText(status).toStdString();
}

// The dialogs leave the folder history of Qt's settings as it was: what
// another program stored stays, and neither the folder shown nor the one
// chosen appears, after an accepted and a cancelled dialog alike.
#endif

TEST_F(QtPlatformTest, DialogsLeaveNoFolderHistory) {
    QTemporaryDir config;
    ASSERT_TRUE(config.isValid());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, config.path());
    const QString before = QStringLiteral("file:///somewhere/else");
    {
        QSettings settings(QSettings::UserScope, QStringLiteral("QtProject"));
        settings.setValue(QStringLiteral("FileDialog/history"), QStringList{before});
    }
    ASSERT_TRUE(QDir(folder_.path()).mkdir(QStringLiteral("chosen-folder")));
    put("chosen-folder/request.json", "{}");

    const PublicFileType& type = DesktopPublicFiles::fileType();
    std::optional<std::optional<std::string>> chosen;
    platform_.openDialog(type, [&](std::optional<std::string> path, std::exception_ptr) { chosen = path; });
    QFileDialog* open = dialog("public-open-dialog");
    ASSERT_NE(open, nullptr);
    const QPointer<QFileDialog> openGone(open);
    open->selectFile(folder_.filePath("chosen-folder/request.json"));
    static_cast<QDialog*>(open)->accept();
    ASSERT_TRUE(QTest::qWaitFor([&] { return chosen.has_value(); }, kTimeoutMs));
    ASSERT_EQ(*chosen, path("chosen-folder/request.json"));
    chosen.reset();
    platform_.saveDialog(type, "approval.json",
                         [&](std::optional<std::string> path, std::exception_ptr) { chosen = path; });
    QFileDialog* save = dialog("public-save-dialog");
    ASSERT_NE(save, nullptr);
    const QPointer<QFileDialog> saveGone(save);
    save->setDirectory(folder_.filePath("chosen-folder"));
    save->reject();
    ASSERT_TRUE(QTest::qWaitFor([&] { return chosen.has_value(); }, kTimeoutMs));
    // Both dialogs are gone (deleted on close).
    ASSERT_TRUE(QTest::qWaitFor([&] { return openGone.isNull() && saveGone.isNull(); }, kTimeoutMs));

    QSettings settings(QSettings::UserScope, QStringLiteral("QtProject"));
    EXPECT_EQ(settings.value(QStringLiteral("FileDialog/history")).toStringList(), QStringList{before});
    EXPECT_FALSE(settings.contains(QStringLiteral("FileDialog/lastVisited")));
#ifndef _WIN32
    // The file itself names neither folder.
    QFile conf(config.filePath(QStringLiteral("QtProject.conf")));
    ASSERT_TRUE(conf.open(QIODevice::ReadOnly));
    const QByteArray text = conf.readAll();
    EXPECT_FALSE(text.contains("chosen-folder")) << text.toStdString();
    EXPECT_FALSE(text.contains(QFile::encodeName(folder_.path()))) << text.toStdString();
    EXPECT_FALSE(text.contains("lastVisited")) << text.toStdString();
#endif
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                       QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation));
}

// Ending the platform with a write and a read in flight: the destructor
// returns after the write has finished (the file is there, whole) and the
// read has stopped, with every handler released and none of them called.
TEST(QtPlatformEndTest, EndingThePlatformFinishesWritesAndStopsReads) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const std::string large(8 * 1024 * 1024, 'w');
    {
        QFile source(folder.filePath("large.json"));
        ASSERT_TRUE(source.open(QIODevice::WriteOnly));
        source.write(large.data(), static_cast<qint64>(large.size()));
    }
    auto sentinel = std::make_shared<int>(0);
    const std::weak_ptr<int> watched = sentinel;
    bool called = false;
    auto platform = std::make_unique<QtPublicFilesPlatform>();
    platform->writeFile(folder.filePath("approval.json").toStdString(), large,
                        [&called, sentinel](std::exception_ptr) { called = true; });
    platform->readStream(
        folder.filePath("large.json").toStdString(), large.size(),
        [&called, sentinel](ByteView) { return called = true; },
        [&called, sentinel](std::exception_ptr) { called = true; });
    sentinel.reset();
    platform.reset();
    EXPECT_TRUE(watched.expired());
    EXPECT_EQ(QFileInfo(folder.filePath("approval.json")).size(), static_cast<qint64>(large.size()));
    QTest::qWait(50);
    EXPECT_FALSE(called);
}

}  // namespace
}  // namespace qiv::test
