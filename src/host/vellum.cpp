// vellum: the desktop signer. Start-up, in this order: (Windows: console,
// COM apartment) the entry arguments, the toolkit, the application's entry
// point (role gate, key store, session, application root), the one window,
// then the event loop until the window is closed. A second vellum for the
// same data folder brings the first one's window to the front and ends
// before it creates anything.
#include <QApplication>
#include <QIcon>
#include <QMessageBox>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "host/app_window.h"
#include "host/application_main.h"
#include "host/arguments.h"
#include "host/desk_watcher.h"
#include "host/single_instance.h"
#include "identity/desktop_key_store.h"
#include "identity/dll_search.h"
#include "identity/process_hardening.h"
#include "qiv_build_config.h"
#include "widgets/theme.h"

#ifdef _WIN32
#include "host/win32_host.h"
#endif

namespace {

constexpr QPoint kOrigin(10, 10);
constexpr QSize kOuterSize(1280, 720);

#ifndef _WIN32
// The sizes desktops show in title bars, task switchers and docks. (On
// Windows the window takes the executable's icon group instead.)
QIcon applicationIcon() {
    QIcon icon;
    for (const int size : {16, 24, 32, 48, 64, 128}) {
        icon.addFile(QStringLiteral(":/icons/vellum-%1.png").arg(size), QSize(size, size));
    }
    return icon;
}
#endif

int runVellum(QApplication& application, const std::vector<std::string>& arguments) {
    const qiv::BuildSettings settings{QIV_BUILD_ROLE, QIV_MARKET_ORIGIN, QIV_MARKET_KEY, QIV_VERSION, QIV_SOURCE_COMMIT};
    qiv::widgets::applyTheme(application, qiv::host::desktopColorScheme());

    // One program per store.
    std::unique_ptr<qiv::host::SingleInstance> instance;
    try {
        instance = std::make_unique<qiv::host::SingleInstance>(
            QString::fromStdString(qiv::DesktopKeyStore::localAppDataFolder() + qiv::kStoreSubfolder));
    } catch (const std::exception&) {
        // No data folder: the start-up below reports it.
    }
    if (instance) {
        using Outcome = qiv::host::SingleInstance::Outcome;
        switch (instance->claim()) {
            case Outcome::claimed:
                break;
            case Outcome::raised:
                return 0;
            case Outcome::unanswered: {
                // Another program has this store open: starting a second one
                // is what the claim exists to prevent, so say why nothing
                // else happens.
                const QString text =
                    QStringLiteral(
                        "Another vellum has this store open but did not come to the front (%1). "
                        "Switch to it, or end it if it does not respond, and start vellum again.")
                        .arg(instance->reason());
                std::fprintf(stderr, "vellum: %s\n", qUtf8Printable(text));
                QMessageBox::critical(nullptr, qiv::host::windowTitle(settings.role), text);
                return 1;
            }
            case Outcome::unguarded:
                std::fprintf(
                    stderr,
                    "vellum: %s. Starting without the check that no other vellum has this store open.\n",
                    qUtf8Printable(instance->reason()));
                break;
        }
    }

    // Outlives the screens that listen to it.
    qiv::host::DeskWatcher desk;
    qiv::host::StartedApplication started;
    try {
        started = qiv::host::startApplication(settings, arguments, qiv::host::desktopKeyStore, &desk);
    } catch (const std::exception& failure) {
        // A misbuilt program or a broken user environment: nothing was
        // written and no screen of the signer is shown.
        std::fprintf(stderr, "%s\n", failure.what());
        return 1;
    }

    // Declared after `started`: the window and the screens in it go first,
    // then the objects they refer to.
    qiv::host::AppWindow window(qiv::host::windowTitle(settings.role), std::move(started.content));
    if (!window.create(kOrigin, kOuterSize)) {
        std::fprintf(stderr, "Failed to create the window.\n");
        return 1;
    }
    window.show();
    if (instance) {
        QObject::connect(instance.get(), &qiv::host::SingleInstance::activationRequested, &window, [&window] {
            if (window.isMinimized()) window.showNormal();
            window.raise();
            window.activateWindow();
        });
    }
    // Nothing to lock before the first frame: the buses are asked after it.
    QObject::connect(&window, &qiv::host::AppWindow::firstFrameShown, &window,
                     [&window, &desk] { desk.start(reinterpret_cast<void*>(window.winId())); });
#ifndef _WIN32
    // Decoding the icon and sending it to the desktop are not needed for the
    // first frame.
    QObject::connect(&window, &qiv::host::AppWindow::firstFrameShown, &window,
                     [&window] { window.setWindowIcon(applicationIcon()); });
#endif
    return application.exec();
}

}  // namespace

int main(int argc, char** argv) {
    qiv::restrictDllSearch();  // first: no DLL from the current folder or PATH
    qiv::hardenProcess();  // before any secret exists: no core dump, no secret in a crash report
#ifdef _WIN32
    (void)argc;  // the UTF-16 command line is read instead
    qiv::host::attachConsole();
    const qiv::host::ComApartment com;
    // The UTF-16 command line, not the narrow argv of the C runtime.
    const std::vector<std::string> arguments = qiv::host::processArguments();
#else
    const std::vector<std::string> arguments(argv + 1, argv + argc);
#endif
    if (const auto text = qiv::host::informationText(
            arguments, {QIV_VERSION, QIV_BUILD_ROLE, QIV_SOURCE_COMMIT, QIV_MARKET_ORIGIN})) {
        std::fputs(text->c_str(), stdout);
        return 0;
    }
    // The toolkit gets the program path only: every argument belongs to the
    // application, and neither the toolkit nor the host interprets any.
    // Besides it, on Linux, the platform the host chose (see below).
    std::vector<char*> toolkitArguments{argv[0]};
#ifndef _WIN32
    char platformOption[] = "-platform";
    char platformChoice[] = "xcb;wayland";
    // The leave rule asks X11 which window is in front; a Wayland session
    // does not tell, so there every dialog of the program would lock it. So
    // X11 (XWayland on a Wayland desktop) unless the user chose a platform,
    // Wayland only where no X server answers. On the command line, not in
    // the environment: the programs this one starts choose their own.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        toolkitArguments.push_back(platformOption);
        toolkitArguments.push_back(platformChoice);
    }
#endif
    int toolkitArgc = static_cast<int>(toolkitArguments.size());
    toolkitArguments.push_back(nullptr);
    QApplication application(toolkitArgc, toolkitArguments.data());
    return runVellum(application, arguments);
}
