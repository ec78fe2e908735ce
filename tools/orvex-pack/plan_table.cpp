#include "tools/orvex-pack/plan_table.h"

#include <cstdio>
#include <cstring>

namespace maker {

namespace {

constexpr std::size_t kLineWidth = 80;  // no line reaches it
constexpr std::size_t kTargetWidth = 20;
constexpr char kIndent[] = "  ";

std::string Count(int n) { return n == 0 ? "" : std::to_string(n); }

std::string Number(std::uint64_t n) { return std::to_string(n); }

// The texts joined by ", ", wrapped at blanks below a row, so that no line
// is longer than the terminal (a word longer than a line stands alone).
std::string Wrapped(const std::vector<std::string>& texts) {
    std::string joined;
    for (std::size_t i = 0; i < texts.size(); ++i) joined += (i ? ", " : "") + texts[i];
    std::string text, line;
    std::size_t at = 0;
    while (at < joined.size()) {
        std::size_t end = joined.find(' ', at);
        if (end == std::string::npos) end = joined.size();
        std::string word = joined.substr(at, end - at);
        at = end + 1;
        if (!line.empty() && std::strlen(kIndent) + line.size() + 1 + word.size() >= kLineWidth) {
            text += kIndent + line + "\n";
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
    }
    return line.empty() ? text : text + kIndent + line + "\n";
}

std::string RowLine(const PlanRow& row) {
    char numbers[96];
    std::snprintf(numbers, sizeof numbers, " %7s %7s %7s %7s  %-14s %10s", Count(row.changed).c_str(),
                  Count(row.added).c_str(), Count(row.removed).c_str(), Count(row.moved).c_str(),
                  row.travels.size() > 14 ? "" : row.travels.c_str(), Number(row.bytes).c_str());
    std::string line;
    if (row.target.size() > kTargetWidth) {
        line = row.target + "\n" + std::string(kTargetWidth, ' ');
    } else {
        line = row.target + std::string(kTargetWidth - row.target.size(), ' ');
    }
    line += numbers;
    line += "\n";
    if (row.travels.size() > 14) line += Wrapped({"travels as " + row.travels});
    return line;
}

std::string ItemLine(const PlanItem& item) {
    constexpr std::size_t kNameWidth = 30;
    char line[96];
    std::snprintf(line, sizeof line, " %-8s %-12s %11s\n", item.change.c_str(), item.travels.c_str(),
                  Number(item.bytes).c_str());
    std::string name = kIndent + item.name;
    if (item.name.size() > kNameWidth) return name + "\n" + std::string(std::strlen(kIndent) + kNameWidth, ' ') + line;
    return name + std::string(kNameWidth - item.name.size(), ' ') + line;
}

std::string Names(const PlanRow& row, const PlanOptions& options) {
    // A file's row names it already.
    if (row.items.size() == 1 && row.items[0].name == row.target) return {};
    if (options.verbose) {
        std::string text;
        for (const PlanItem& item : row.items) text += ItemLine(item);
        return text;
    }
    std::vector<std::string> words;
    for (std::size_t i = 0; i < row.items.size() && i < options.namesShown; ++i) {
        words.push_back(row.items[i].name + " (" + row.items[i].change + ")");
    }
    if (row.items.size() > options.namesShown) {
        words.back() += " and " + std::to_string(row.items.size() - options.namesShown) + " more";
    }
    return Wrapped(words);
}

std::string Ratio(std::uint64_t a, std::uint64_t b) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", b ? static_cast<double>(a) / static_cast<double>(b) : 0.0);
    return text;
}

std::string Totals(const PlanTotals& t) {
    if (t.kind == "area") {
        char text[160];
        std::snprintf(text, sizeof text, "payload: %llu of %llu bytes (%.1f%% of the area's room)\n",
                      static_cast<unsigned long long>(t.payloadBytes), static_cast<unsigned long long>(t.room),
                      t.room ? 100.0 * static_cast<double>(t.payloadBytes) / static_cast<double>(t.room) : 0.0);
        return text;
    }
    std::string text = "patch: " + Number(t.patchBytes) + " bytes, the program included; the block after it " +
                       Number(t.payloadBytes) + "\n";
    text += "changed: " + Number(t.changedBytes) + " bytes of new content; patch/changed " +
            Ratio(t.patchBytes, t.changedBytes) + ", block/changed " + Ratio(t.payloadBytes, t.changedBytes) + "\n";
    text += "versions: \"" + t.fromVersion + "\" to \"" + t.toVersion + "\"\n";
    for (const PlanShare& share : t.shares) {
        text += "from " + share.version + ": " + Number(share.bytes) + " bytes of content, " +
                Number(share.shared) + " of them shared\n";
    }
    return text;
}

std::string Json(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", c);
            out += esc;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::string Field(const char* name, const std::string& value) { return Json(name) + ": " + Json(value); }
std::string Field(const char* name, std::uint64_t value) { return Json(name) + ": " + std::to_string(value); }

std::string Sources(const std::vector<PlanSource>& sources) {
    std::string out = "\"sources\": [";
    for (std::size_t i = 0; i < sources.size(); ++i) {
        const PlanSource& s = sources[i];
        std::string versions;
        for (std::size_t k = 0; k < s.versions.size(); ++k) versions += (k ? ", " : "") + Json(s.versions[k]);
        out += std::string(i ? ", " : "") + "{\"versions\": [" + versions + "], \"present\": " +
               (s.present ? "true" : "false") + ", " + Field("old_size", s.oldSize) + ", " + Field("travels", s.travels) +
               ", " + Field("item", s.item) + ", " + Field("stored", s.stored) + "}";
    }
    return out + "]";
}

}  // namespace

std::string PlanTable(const std::vector<PlanRow>& rows, const PlanTotals& totals, const PlanOptions& options) {
    char header[128];
    std::snprintf(header, sizeof header, "%-20s %7s %7s %7s %7s  %-14s %10s\n", "what", "changed", "added", "removed",
                  "moved", "travels as", "bytes");
    std::string table = header;
    for (const PlanRow& row : rows) {
        table += RowLine(row);
        table += Names(row, options);
        if (!row.note.empty()) table += Wrapped({"(" + row.note + ")"});
    }
    return table + Totals(totals);
}

std::string PlanJson(const std::vector<PlanRow>& rows, const PlanTotals& t, const std::vector<std::string>& refusals) {
    std::string out = "{\n  " + Field("kind", t.kind) + ",\n  " + Field("patch_bytes", t.patchBytes) + ",\n  " +
                      Field("payload_bytes", t.payloadBytes) + ",\n  " + Field("changed_bytes", t.changedBytes) +
                      ",\n  " + Field("room", t.room) + ",\n  " + Field("from_version", t.fromVersion) + ",\n  " +
                      Field("to_version", t.toVersion) + ",\n  \"shares\": [";
    for (std::size_t i = 0; i < t.shares.size(); ++i) {
        out += std::string(i ? "," : "") + "\n    {" + Field("version", t.shares[i].version) + ", " +
               Field("bytes", t.shares[i].bytes) + ", " + Field("shared", t.shares[i].shared) + "}";
    }
    out += t.shares.empty() ? "],\n  \"rows\": [" : "\n  ],\n  \"rows\": [";
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const PlanRow& r = rows[i];
        out += std::string(i ? "," : "") + "\n    {" + Field("target", r.target) + ", " +
               Field("changed", static_cast<std::uint64_t>(r.changed)) + ", " +
               Field("added", static_cast<std::uint64_t>(r.added)) + ", " +
               Field("removed", static_cast<std::uint64_t>(r.removed)) + ", " +
               Field("moved", static_cast<std::uint64_t>(r.moved)) + ", " + Field("travels", r.travels) + ", " +
               Field("note", r.note) + ", " + Field("bytes", r.bytes) + ", " + Sources(r.sources) + ", \"items\": [";
        for (std::size_t k = 0; k < r.items.size(); ++k) {
            const PlanItem& item = r.items[k];
            out += std::string(k ? "," : "") + "\n      {" + Field("name", item.name) + ", " +
                   Field("change", item.change) + ", " + Field("travels", item.travels) + ", " +
                   Field("old_size", item.oldSize) + ", " + Field("new_size", item.newSize) + ", " +
                   Field("bytes", item.bytes) + ", " + Sources(item.sources) + "}";
        }
        out += r.items.empty() ? "]}" : "\n    ]}";
    }
    out += rows.empty() ? "],\n  \"refusals\": [" : "\n  ],\n  \"refusals\": [";
    for (std::size_t i = 0; i < refusals.size(); ++i) out += std::string(i ? ", " : "") + Json(refusals[i]);
    return out + "]\n}\n";
}

}  // namespace maker
