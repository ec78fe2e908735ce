// Pairs of game installs as real updates make them, for the tests of
// orvex-pack make's change list on the host and under Wine: each with the
// old installs a patch serves, the new one, and a third version the patch
// must refuse with the names its wrong-version box gives.
#pragma once

#include "tests/tools/install_fixture.h"

#include <ostream>
#include <string>
#include <vector>

namespace installtest {

// One case of a patch test, held as whole installs in memory, with paths mapped to contents. The
// name and thirdNames pointers are not owned, so what they point to must outlive the pair;
// UpdatePairs passes string literals.
struct UpdatePair {
    const char* name;
    // A patch may serve several old versions, so this is a list: most cases hold one install,
    // TwoOldVersions and FileOnlyOneOldHas hold two.
    std::vector<Files> olds;
    Files newFiles;
    Files third;
    const char* thirdNames;  // the targets the wrong-version box lists
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// UpdatePair. Without it a failing parameterized test would dump the struct's raw bytes.
inline void PrintTo(const UpdatePair& pair, std::ostream* out) { *out << pair.name; }

inline std::string Executable(std::size_t size, unsigned seed) { return "MZ" + Pseudo(size, seed); }

inline std::vector<UpdatePair> UpdatePairs() {
    std::vector<UpdatePair> pairs;
    // Installs are taken by value: a named one such as n is copied at the call, and the copy is
    // then moved into the list.
    auto add = [&pairs](const char* name, std::vector<Files> olds, Files n, Files third, const char* names) {
        pairs.push_back({name, std::move(olds), std::move(n), std::move(third), names});
    };
    // Each case copies this baseline and edits the copies, so cases stay independent and their
    // installs differ only where the block says.
    const Files game = Game();
    {
        Files n = game, third = game;
        n["data\\map.xf"] = patchtest::BuildArchive({{"town.map", Pseudo(3000, 13)}, {"castle.map", Pseudo(7100, 15)}});
        third["data\\map.xf"] = Map(Pseudo(5000, 40));
        add("SeveralChangesInOneArchive", {game}, n, third, "town.map in data\\map.xf");
    }
    {
        Files n = game, third = game;
        n["data\\gfx.xf"] = patchtest::BuildArchive({{"palette.bin", Pseudo(12000, 2)}, {"extra.bin", Pseudo(900, 21)}});
        // Only sprite.bin differs from the old entry; palette.bin has the same size and seed as in
        // the new archive. The box must therefore name an entry that the update removes.
        third["data\\gfx.xf"] = patchtest::BuildArchive({{"sprite.bin", Pseudo(400, 41)}, {"palette.bin", Pseudo(12000, 2)}});
        add("EntriesAddedAndRemoved", {game}, n, third, "sprite.bin in data\\gfx.xf");
    }
    {
        Files n = game, third = game;
        n.erase("readme.txt");
        third["readme.txt"] = "Read me, modded.\r\n";
        add("RemovedFile", {game}, n, third, "readme.txt");
    }
    {
        Files n = game, third = game;
        n["levels\\one.lvl"] = Pseudo(700, 22);
        n["levels\\deep\\two.lvl"] = "two";
        // The third version already has its own file at a path the update adds. It lacks two.lvl,
        // and the expected names leave that out.
        third["levels\\one.lvl"] = "a level of a mod";
        add("NewFolder", {game}, n, third, "levels\\one.lvl");
    }
    {
        Files old = game, n = game, third = game;
        old["data\\gfx.xf"] = patchtest::BuildArchive({{"sprite.bin", Pseudo(400, 1)}, {"palette.bin", Pseudo(12000, 2)}}, true);
        n["data\\gfx.xf"] = patchtest::BuildArchive({{"sprite.bin", Pseudo(450, 23)}, {"palette.bin", Pseudo(14500, 12)}});
        third["data\\gfx.xf"] = Gfx(Pseudo(12000, 42));
        add("MarkedArchive", {old}, n, third, "palette.bin in data\\gfx.xf");
    }
    {
        Files old = game, n = game, third = game;
        std::string exe = Executable(60000, 30);
        old["orvex.exe"] = exe;
        // Replaces 100 bytes with 100, so later offsets stay put, and the next line appends the
        // tail. The old install must take its copy before this edit.
        exe.replace(20000, 100, Pseudo(100, 31));
        n["orvex.exe"] = exe + Pseudo(500, 32);
        third["orvex.exe"] = Executable(60000, 43);
        add("ChangedExecutable", {old}, n, third, "orvex.exe");
    }
    {
        Files n = game, third = game;
        n["data\\map.xf"] = patchtest::BuildArchive({{"town.map", Pseudo(5000, 3)}});
        n["data\\gfx.xf"] = patchtest::BuildArchive(
            {{"sprite.bin", Pseudo(400, 1)}, {"palette.bin", Pseudo(12000, 2)}, {"castle.map", Pseudo(7000, 4)}});
        // The assignments must follow the move: castle.map now points to gfx.xf, while town.map
        // stays with map.xf.
        n["multigen.dat"] = patchtest::Assignment("sprite.bin", "gfx.xf") + patchtest::Assignment("palette.bin", "gfx.xf") +
                            patchtest::Assignment("town.map", "map.xf") + patchtest::Assignment("castle.map", "gfx.xf");
        third["data\\map.xf"] = patchtest::BuildArchive({{"town.map", Pseudo(5000, 3)}, {"castle.map", Pseudo(7000, 44)}});
        // The moved entry's source is not as the patch expects either.
        add("MovedEntry", {game}, n, third, "castle.map in data\\gfx.xf, castle.map in data\\map.xf");
    }
    {
        Files n = game, third = game;
        std::string messages = kMessages;
        // The count 14 is the length of "Press any key.", full stop included. If kMessages lost
        // that phrase, find would give npos and replace would throw.
        messages.replace(messages.find("Press any key."), 14, "Press any key to start.");
        messages += "#7 0 0 0 0 20 1 0 -e\r\nA new message, justified over lines\r\n";
        SetMessages(n, messages);
        SetMessages(third, std::string(kMessages) + "#8 0 0 0 0 40 1 0\r\nA message of a mod.\r\n");
        add("Messages", {game}, n, third, "message.dat");
    }
    {
        // An old archive whose header does not hold travels as a file.
        Files old = game, n = game, third = game;
        old["data\\map.xf"] = Map().substr(0, 20000);
        n["data\\map.xf"] = Map(Pseudo(5000, 45));
        // One byte shorter than the old file's cut and otherwise the same. Map() must be longer
        // than 20000 bytes, since substr shortens nothing beyond the end.
        third["data\\map.xf"] = Map().substr(0, 19999);
        add("DamagedOldArchive", {old}, n, third, "data\\map.xf");
    }
    {
        Files v11 = game, n = game, third = game;
        v11["data\\gfx.xf"] = Gfx(Pseudo(13000, 50));
        v11["orvex.exe"] = "MZ game executable 1.1";
        std::string messages = kMessages;
        messages.replace(messages.find("1.0"), 3, "1.1");
        SetMessages(v11, messages);
        n["data\\gfx.xf"] = Gfx(Pseudo(14500, 12));
        n["data\\map.xf"] = Map(Pseudo(5200, 51));
        n["orvex.exe"] = "MZ game executable 1.2";
        n["data\\notes.txt"] = "Notes of version 1.2.\r\n";
        // Works on the text already changed to 1.1, so it must come after v11 has been given its
        // messages.
        messages.replace(messages.find("1.1"), 3, "1.2");
        SetMessages(n, messages);
        third["data\\gfx.xf"] = Gfx(Pseudo(99, 77));
        add("TwoOldVersions", {game, v11}, n, third, "palette.bin in data\\gfx.xf");
    }
    {
        // A file that one old version has and NEW removes: the other old
        // version is as after already.
        Files v11 = game, n = game, third = game;
        v11["Docs\\Only In 1.1.txt"] = "only in 1.1";
        v11["orvex.exe"] = "MZ game executable 1.1";
        n["orvex.exe"] = "MZ game executable 1.2";
        // The first old version lacks this file and the other holds different text, so the third
        // matches neither.
        third["Docs\\Only In 1.1.txt"] = "a mod's";
        add("FileOnlyOneOldHas", {game, v11}, n, third, "Docs\\Only In 1.1.txt");
    }
    return pairs;
}

}  // namespace installtest
