#pragma once
// Logical partitions of a master boot record: reading the chain of extended boot records
// (EBRs) of an old extended partition, and laying out a new table of more than four
// partitions as three primary ones and an extended one whose EBR chain holds the rest.
//
// An EBR is one sector before its logical partition. Its first entry describes the logical
// partition, counted from the EBR's own sector; its second entry links to the next EBR,
// counted from the extended partition's start; entries three and four are zeros (Linux reads
// every entry of an EBR, so stale bytes there would show as partitions).
#include <QList>
#include <QString>
#include <cstdint>

#include "disk/partition_table.h"

// The most EBRs a chain is followed through, so that a chain that loops or runs on through
// garbage ends.
constexpr int max_logical_partitions = 128;

// Old logical partitions of `extended` as old table entries numbered from 5 in chain order,
// each with the sector of its EBR. A logical partition outside its extended partition or the
// drive is dropped with a reason. `readable` is false when the first EBR cannot be read at
// all; a chain that loops, leaves the extended partition or reaches an unreadable sector
// ends there, and `note` says why.
QList<table_entry_s> read_logical_entries(const table_entry_s& extended, const plan_disk_s& disk,
                                          std::uint64_t drive_sectors, bool* readable, QString* note);

// Whether the entries planned for the new table (plan.new_entries, in start order) need
// logical partitions: more than four of them, or partitions inside the old extended
// partition that is kept.
bool needs_logical_partitions(const table_plan_s& plan);

// Turns plan.new_entries into the entries of sector 0 (primary ones and the extended one)
// followed by the logical partitions, and plans their EBRs in plan.ebrs. Inside a kept old
// extended partition, the partitions inside it are logical and its first EBR stays at its
// start; otherwise the first three partitions are primary and the rest logical, in a new
// extended partition (type 0x0F) from the first EBR to the last logical partition's end.
// Each EBR goes where a valid one for its partition already is, else into the first free
// sector of start-2048, start-63 and start-1 that no found file system left unwritten
// lies over. False with the plan's refusal set when it
// cannot be written.
bool plan_logical_partitions(table_plan_s& plan, const plan_disk_s& disk);
