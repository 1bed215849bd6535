// The application root: owns the key store, the identity session and the
// public-file service (with its platform) for the life of the program and
// builds the application frame, whose one screen is ProductionReviewHome. It
// holds nothing that changes.
#pragma once

#include <QString>
#include <QWidget>
#include <memory>
#include <string>

#include "identity/desktop_key_store.h"
#include "identity/production_session.h"
#include "transfer/desktop_public_files.h"
#include "transfer/public_files_platform.h"

namespace qiv::widgets {
class DeskEvents;
}

namespace qiv::app {

inline const QString kApplicationTitle = QStringLiteral("QIV Escrow Review");

// Gives the toolkit the application title and the one supported locale,
// English (United States). The title is the application's name, not a
// display name, so that the host window's title stays exactly its own.
void prepareToolkit(bool withTitle = true);

class ProductionReviewApp {
public:
    // `session` works over `store`, `files` over `platform`; all live as long
    // as this object. The home screen gets the session and the service.
    ProductionReviewApp(std::unique_ptr<ProductionKeyStore> store,
                        std::unique_ptr<ProductionIdentitySession> session,
                        std::unique_ptr<PublicFilesPlatform> platform,
                        std::unique_ptr<DesktopPublicFiles> files, std::string marketKey);

    ProductionReviewApp(const ProductionReviewApp&) = delete;
    ProductionReviewApp& operator=(const ProductionReviewApp&) = delete;

    // The application frame: the home screen over this root's session,
    // locking on `desk`'s reports too (if given; it outlives the frame). The
    // frame must be destroyed before this object.
    std::unique_ptr<QWidget> build(widgets::DeskEvents* desk = nullptr) const;

    ProductionIdentitySession& session() const { return *session_; }
    DesktopPublicFiles& publicFiles() const { return *files_; }

private:
    // Destroyed in reverse order: the service, the platform (which joins its
    // file threads, letting a save that has begun finish), the session
    // (which joins its operations, a store write included) and last the
    // store those operations use.
    std::unique_ptr<ProductionKeyStore> store_;
    std::unique_ptr<ProductionIdentitySession> session_;
    std::unique_ptr<PublicFilesPlatform> platform_;
    std::unique_ptr<DesktopPublicFiles> files_;
    const std::string marketKey_;
};

}  // namespace qiv::app
