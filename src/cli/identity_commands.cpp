// vellum-cli identity: the identity life cycle on this user's real store.
#include <string>
#include <vector>

#include "cli/cli.h"
#include "cli/identity_access.h"
#include "protocol/json.h"

namespace qiv::cli {

namespace {

constexpr const char* kHelp =
    "Usage: vellum-cli identity SUBCOMMAND [--passphrase-fd N]\n"
    "\n"
    "Works on this user's protected identity store, the one the desktop signer uses.\n"
    "\n"
    "  status                      {\"opened\":…,\"saved\":…} after opening the storage\n"
    "                              (with \"interruptedSaveCompleted\":true when opening\n"
    "                              finished a create that never showed its backup)\n"
    "  create                      create a new identity (passphrase twice); prints its\n"
    "                              encrypted backup, which must be saved separately\n"
    "  restore BACKUP_FILE         restore a saved backup into empty storage\n"
    "  verify-recovery BACKUP_FILE check the saved backup against the stored identity\n"
    "                              and remember the check on this device\n"
    "  unlock                      {\"verified\":true|false}\n"
    "  export-backup               the stored encrypted backup\n"
    "  enrollment                  the public enrollment (recovery verified first)\n"
    "  public-key                  the identity's public key\n"
    "\n"
    "Passphrases are read from the terminal without echo, or with --passphrase-fd N\n"
    "one per line from descriptor N. BACKUP_FILE \"-\" reads standard input; a backup\n"
    "longer than 12288 bytes is refused without reading past that.\n";

constexpr const char* kRepeatPrompt = "Repeat recovery passphrase: ";

// Makes sure the text ends in a line feed: "abc" gains one, "abc\n" stays as it is, and an empty
// text becomes a lone line feed. The empty() test has to come first, because back() on an empty
// string is undefined.
std::string withLineEnd(const std::string& text) {
    return !text.empty() && text.back() == '\n' ? text : text + "\n";
}

// Said on standard error when opening the store finished an interrupted
// create: the identity exists, and its backup was never shown.
void noteRolledForward(const Context& context, const ProductionIdentitySession& session, bool exporting) {
    if (!session.rolledForward()) return;
    context.err << ProductionIdentitySession::kRolledForwardNote;
    if (!exporting) context.err << " Run 'vellum-cli identity export-backup' to print it.";
    context.err << "\n";
}

int run(Context& context) {
    const Arguments arguments(context.words, {kPassphraseFdOption}, {});
    const std::vector<std::string>& words = arguments.positional();
    if (words.empty()) throw UsageError("Missing identity subcommand; see 'vellum-cli identity --help'.");
    const std::string& subcommand = words[0];
    const std::size_t expected = subcommand == "restore" || subcommand == "verify-recovery" ? 2 : 1;
    if (words.size() != expected) throw UsageError("Wrong arguments for 'identity " + subcommand + "'.");

    PassphraseReader passphrases(arguments);
    if (subcommand == "status") {
        IdentityAccess access(context.settings);
        access.open();
        const ProductionIdentitySession& session = access.session();
        json::Object status{{"opened", session.opened()}, {"saved", session.saved()}};
        if (session.rolledForward()) status.emplace_back("interruptedSaveCompleted", true);
        context.out << json::compact(json::Value(std::move(status))) << "\n";
        noteRolledForward(context, session, false);
    } else if (subcommand == "create") {
        SecretBytes passphrase = passphrases.next(kPassphrasePrompt);
        const SecretBytes repeated = passphrases.next(kRepeatPrompt);
        if (passphrase.empty() || !(passphrase == repeated))
            throw Refusal(kIdentityStepFailed, "Passphrases differ.");
        IdentityAccess access(context.settings);
        access.open();
        // Say why a create is refused: an identity is stored already,
        // perhaps by an earlier create that did not finish.
        if (access.session().saved()) {
            throw Refusal(
                std::string(kIdentityStepFailed) + " " +
                    (access.session().rolledForward() ? ProductionIdentitySession::kRolledForwardNote
                                                      : ProductionIdentitySession::kAlreadyExists),
                ProductionIdentitySession::kCreateNeedsEmpty);
        }
        context.out << withLineEnd(awaitIdentity(access.session().create(std::move(passphrase))));
    } else if (subcommand == "restore" || subcommand == "verify-recovery") {
        std::string backup = readInput(words[1], utf8BytesOf(ProductionIdentity::kMaxBackupChars));
        SecretBytes passphrase = passphrases.next(kPassphrasePrompt);
        IdentityAccess access(context.settings);
        access.open();
        ProductionIdentitySession& session = access.session();
        awaitIdentity(subcommand == "restore"
                          ? session.restoreEmpty(std::move(backup), std::move(passphrase))
                          : session.verifyRecovery(std::move(backup), std::move(passphrase)));
    } else if (subcommand == "unlock" || subcommand == "export-backup" || subcommand == "enrollment" ||
               subcommand == "public-key") {
        IdentityAccess access(context.settings);
        access.unlock(passphrases.next(kPassphrasePrompt));
        ProductionIdentitySession& session = access.session();
        noteRolledForward(context, session, subcommand == "export-backup");
        if (subcommand == "unlock") {
            context.out << json::compact(json::Value(json::Object{{"verified", session.verified()}})) << "\n";
        } else if (subcommand == "export-backup") {
            context.out << withLineEnd(awaitIdentity(session.exportBackup()));
        } else if (subcommand == "enrollment") {
            try {
                context.out << json::compact(session.enrollment()) << "\n";
            } catch (const std::exception&) {
                refuseCurrentIdentityFailure();
            }
        } else {
            context.out << *session.publicKey() << "\n";
        }
    } else {
        throw UsageError("Unknown identity subcommand '" + subcommand +
                         "'; see 'vellum-cli identity --help'.");
    }
    return kOk;
}

// Nothing refers to this object by name; constructing it at namespace scope is what makes the
// command known to the lookup in main.
const Registration registration(Command{"identity", "create, unlock and back up the identity of this user",
                                        kHelp, run});

}  // namespace

}  // namespace qiv::cli
