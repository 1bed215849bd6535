// Writes the practice order's files into src/practice/data from the order
// simulator: `practice_writer DATA_FOLDER`. The requests are the same at
// every run; a backup is sealed with a fresh salt, so a written backup
// differs from the last one while restoring to the same identity. Prints the
// practice market's public key, which src/practice/practice_order.h states.
#include <cstdio>
#include <fstream>
#include <string>

#include "identity/production_identity.h"
#include "practice/practice_order.h"
#include "protocol/bytes.h"
#include "protocol/crypto.h"
#include "support/practice_documents.h"
#include "support/transfer_simulator.h"

namespace {

void write(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text << "\n";
    if (!out) throw std::runtime_error("cannot write " + path);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: practice_writer DATA_FOLDER\n");
        return 2;
    }
    const std::string folder = argv[1];
    for (const std::string role : {"buyer", "seller"}) {
        for (const std::string& kind : qiv::practice::practiceKinds()) {
            write(folder + "/" + role + "-" + kind + ".json",
                  qiv::json::compact(qiv::sim::practiceEnvelope(role, kind)));
        }
        const qiv::BuildSettings settings = qiv::practice::practiceSettings(qiv::sim::testSettings(role));
        const qiv::ProductionIdentity identity =
            qiv::ProductionIdentity::fromPrivateKey(qiv::sim::practiceIdentityKey(role), settings);
        std::string passphrase = qiv::practice::kPracticePassphrase;
        write(folder + "/" + role + "-backup.json",
              identity.backup(qiv::SecretBytes::takeString(passphrase)));
    }
    std::printf("%s\n",
                qiv::sim::makeParty("market", qiv::sim::practiceMarketPrivateKey()).publicKey.c_str());
    return 0;
}
