// SPDX-License-Identifier: MIT
// The end of a run: one line on standard error, and JSON with --json.
#include <cinttypes>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "platform/ecc/ecc.h"
#include "rescue/progress.h"

namespace rescue {

// Builds the two results of a run from the same pair of inputs, the block map with its corrected
// sectors and the run's report. The map counts sectors by status, and both functions multiply
// those counts by SECTOR_BYTES when they give sizes. Neither changes the state or prints anything;
// the caller gets a string. report.finished decides the ending in both: the text line of an
// unfinished run adds the reason, the bytes not yet tried and how to go on, while the JSON carries
// the reason under "stopped".
std::string summary_line(const RescueState& state, const RunReport& report) {
    const BlockMap& map = state.map;
    const std::uint64_t total = map.sectors() * SECTOR_BYTES;
    const std::uint64_t rescued = map.total(Status::Finished) * SECTOR_BYTES;
    // An empty map counts as fully rescued, because 0.0 / 0.0 would print as nan. With 100 of 102
    // sectors finished the result is 98.04.
    const double percent = total == 0 ? 100.0 : 100.0 * static_cast<double>(rescued) / static_cast<double>(total);
    char text[512];
    // The strings behind the c_str() pointers are temporaries that live until this whole statement
    // ends, so the call must stay one expression. Longer text would be cut to fit the buffer.
    std::snprintf(text, sizeof text,
                  "rescued %s of %s (%.2f%%), bad-sector %s in %" PRIu64 " area%s, %zu corrected here, %" PRIu64
                  " read error%s, %s",
                  size_text(rescued).c_str(), size_text(total).c_str(), percent,
                  size_text(map.total(Status::BadSector) * SECTOR_BYTES).c_str(), map.areas(Status::BadSector),
                  map.areas(Status::BadSector) == 1 ? "" : "s", state.corrected.size(), report.read_errors,
                  report.read_errors == 1 ? "" : "s", duration_text(report.seconds).c_str());
    if (report.finished) return std::string("cv4900-rescue: finished: ") + text;
    // Bad sectors are left out of this sum, since the text above already gives them.
    const std::uint64_t untried =
        (map.total(Status::NonTried) + map.total(Status::NonTrimmed) + map.total(Status::NonScraped)) * SECTOR_BYTES;
    return "cv4900-rescue: " + report.stopped + ": " + text + ", " + size_text(untried) +
           " not yet tried; run it again with the same IMAGE and MAPFILE to go on";
}

std::string summary_json(const RescueState& state, const RunReport& report) {
    const BlockMap& map = state.map;
    nlohmann::json corrected = nlohmann::json::array();
    for (const auto& [lba, c] : state.corrected) {
        const Chs chs = chs_of(report.geometry, lba);
        corrected.push_back({{"lba", lba},
                             {"position", lba * SECTOR_BYTES},
                             {"cylinder", chs.cylinder},
                             {"head", chs.head},
                             {"sector", chs.sector},
                             {"burst-bits", c.burst_bits},
                             {"byte", c.byte_offset},
                             {"exact-for-errors-up-to", ecc::exact_for_errors_up_to(c.burst_bits)}});
    }
    const CommandCounts& n = report.commands;
    // Both arms of "stopped" are wrapped as json because the conditional needs one common type.
    const nlohmann::json summary = {
        {"image", report.image},
        {"mapfile", report.mapfile},
        {"drive", report.drive},
        {"geometry",
         {{"cylinders", report.geometry.cylinders},
          {"heads", report.geometry.heads},
          {"sectors", report.geometry.sectors},
          {"source", report.geometry_source}}},
        {"size", map.sectors() * SECTOR_BYTES},
        {"finished", report.finished},
        {"stopped", report.finished ? nlohmann::json(nullptr) : nlohmann::json(report.stopped)},
        {"rescued", map.total(Status::Finished) * SECTOR_BYTES},
        {"non-tried", map.total(Status::NonTried) * SECTOR_BYTES},
        {"non-trimmed", map.total(Status::NonTrimmed) * SECTOR_BYTES},
        {"non-scraped", map.total(Status::NonScraped) * SECTOR_BYTES},
        {"bad-sector", map.total(Status::BadSector) * SECTOR_BYTES},
        {"bad-areas", map.areas(Status::BadSector)},
        {"read-errors", report.read_errors},
        {"corrected-here", corrected},
        {"commands",
         {{"read", n.read},
          {"read-long", n.read_long},
          {"seek", n.seek},
          {"recalibrate", n.recalibrate},
          {"configuration", n.configuration},
          {"initialize", n.initialize},
          {"reset", n.resets}}},
        {"seconds", report.seconds},
    };
    // The replace handler puts U+FFFD where a string, such as a file name, is not valid UTF-8. The
    // default handler would throw there and the summary would be lost.
    return summary.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

}  // namespace rescue
