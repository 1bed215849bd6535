/*
 * Loads test vector files from the folder that the QIV_VECTORS_DIR macro names. A file that cannot
 * be opened throws before parsing starts, and the nested sets are flattened into one list in file
 * order, so tests loop once.
 */
#include "support/vectors.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace qiv::test {

std::string readTextFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::ostringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

json::Value loadVectors(const std::string& fileName) {
    return json::parse(readTextFile(std::string(QIV_VECTORS_DIR) + "/" + fileName));
}

json::Array vectorCases(const json::Value& vectors) {
    json::Array cases;
    for (const json::Value& set : vectors.find("sets")->asArray()) {
        for (const json::Value& c : set.find("cases")->asArray()) cases.push_back(c);
    }
    return cases;
}

}  // namespace qiv::test
