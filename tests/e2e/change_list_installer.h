// Installers whose block carries a change list, for the scenarios: the
// installer as built, its area filled with no entries, and after it a block
// of the list and the content items. Portable (host side of the scenarios).
#pragma once

#include "payload/payload_key.h"
#include "tests/support/block_fixture.h"
#include "tools/orvex-pack/pack_area.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace e2e {

// A content item of the block; a delta when reference is set.
struct Item {
    std::string name;
    std::string content;
    std::string reference;
};

// The installer as built, its area filled with no entries, and after it a
// block of the change list and the items; written to hostPath.
inline void WriteInstaller(const std::string& hostPath, const blockfix::Bytes& list, const std::vector<Item>& items) {
    std::ifstream in(ORVEX_INSTALLER_EXE, std::ios::binary);
    blockfix::Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::size_t> areas = orvexpack::FindUnfilledAreas(file);
    ASSERT_EQ(areas.size(), 1u);
    std::size_t areaSize = orvexpack::UnfilledAreaSize(file, areas[0]);
    std::string problem;
    ASSERT_TRUE(orvexpack::FillArea(file, areas[0], {}, ORVEX_PAYLOAD_KEY_TEXT, &problem, true)) << problem;
    payload::BlockWriter writer;
    ASSERT_TRUE(writer.AddBytes(payload::kRoleChangeList, "changes", list, payload::CodecChoice::kBest, &problem))
        << problem;
    for (const Item& item : items) {
        bool added = item.reference.empty()
                         ? writer.AddBytes(payload::kRoleContent, item.name, blockfix::ToBytes(item.content),
                                           payload::CodecChoice::kBest, &problem)
                         : writer.AddDelta(item.name,
                                           [item](blockfix::Bytes* content, blockfix::Bytes* reference, std::string*) {
                                               *content = blockfix::ToBytes(item.content);
                                               *reference = blockfix::ToBytes(item.reference);
                                               return true;
                                           },
                                           &problem);
        ASSERT_TRUE(added) << problem;
    }
    blockfix::AppendBlock(writer, &file, areas[0], areaSize);
    std::ofstream out(hostPath, std::ios::binary);
    out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    ASSERT_TRUE(out.good());
}

}  // namespace e2e
