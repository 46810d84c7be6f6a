#!/usr/bin/env bash
# Partition search benchmark. Builds its images and prints ratios measured in the same run,
# so that a noisy machine still gives stable figures:
#   dense:  a 4.5 GiB image of real data (system files) with partitions between, some past
#           4 GiB. The time dd takes to read the image (`dd if=IMAGE of=/dev/null bs=4M`)
#           over the time our search takes to search it: our throughput as a share of
#           dd's, page cache warm for both. Beside it, the bytes the search really read
#           over its time.
#   gpt:    a 2 GiB GPT disk of real data whose partitions hold ext4, XFS, btrfs, swap, NTFS
#           and exFAT, its table wiped, measured as the dense one.
#   photos: a 2 GiB image of camera-style photos (large JPEGs with Exif thumbnails) with
#           partitions between, measured as the dense one.
#   sparse: an 8 GiB image that is mostly holes. Our search's time as a ratio of
#           `testdisk /log /cmd IMAGE analyze,search`.
# Usage: bench/partition_search.sh [RUNS]   (builds with tools/build.sh first if needed;
#        BENCH_DIR sets where the images go, default build/bench)
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/common.sh
runs=${1:-5}
bench_setup
cylinder=$((255 * 63 * 512))

# A FAT32 file system of $2 MiB with a Windows OEM name, spliced in at sector $3 of image $1.
put_fat32() {
  local part="$dir/part.fat"
  rm -f "$part"; truncate -s "$2M" "$part"
  mkfs.fat -F 32 -S 512 -s 1 "$part" >/dev/null
  printf 'MSDOS5.0' | dd of="$part" bs=1 seek=3 conv=notrunc status=none
  dd if="$part" of="$1" bs=1M oflag=seek_bytes seek=$(($3 * 512)) conv=notrunc,sparse status=none
  rm -f "$part"
}
put_ntfs() {
  local part="$dir/part.ntfs"
  rm -f "$part"; truncate -s "$2M" "$part"
  mkntfs -F -Q -q -s 512 -p "$3" -H 255 -S 63 "$part" 2>/dev/null
  dd if="$part" of="$1" bs=1M oflag=seek_bytes seek=$(($3 * 512)) conv=notrunc,sparse status=none
  rm -f "$part"
}

# Real data from /usr, repeated, into $1 until it holds $2 bytes.
fill_real_data() {
  { for _ in $(seq 40); do find /usr/lib /usr/share -type f -size +64k -print0 2>/dev/null | xargs -0 cat 2>/dev/null; done; } \
    | head -c "$2" >"$1" || true
  truncate -s "$2" "$1"
}

dense="$dir/dense.img"
dense_bytes=$((560 * cylinder))  # 4.6 GB, whole cylinders
if [ ! -f "$dense" ] || [ "$(stat -c %s "$dense")" -ne "$dense_bytes" ]; then
  echo "making $dense (real data from /usr, partitions between)..." >&2
  # Real, varied data: the system's own files, repeated until the image is full (a bounded
  # number of passes, since the reading side cannot tell when head has had enough).
  fill_real_data "$dense.part" "$dense_bytes"
  put_fat32 "$dense.part" 64 2048
  put_ntfs "$dense.part" 96 3000000
  put_fat32 "$dense.part" 64 8400000     # past 4 GiB
  put_ntfs "$dense.part" 64 8800000
  mv "$dense.part" "$dense"
fi

# A file system made by `$3 ARGS... FILE` on a file of $2 MiB, spliced in at sector $4 of image $1.
put_fs() {
  local image=$1 mib=$2 program=$3 start=$4 part="$dir/part.fs"
  shift 4
  rm -f "$part"; truncate -s "${mib}M" "$part"
  "$program" "$@" "$part" >/dev/null 2>&1
  dd if="$part" of="$image" bs=1M oflag=seek_bytes seek=$((start * 512)) conv=notrunc,sparse status=none
  rm -f "$part"
}

gpt="$dir/gpt.img"
gpt_bytes=$((2048 * 1024 * 1024))
if [ ! -f "$gpt" ] || [ "$(stat -c %s "$gpt")" -ne "$gpt_bytes" ]; then
  echo "making $gpt (real data, a GPT of Linux and Windows partitions, its table wiped)..." >&2
  fill_real_data "$gpt.part" "$gpt_bytes"
  # MiB: ext4 256 at 1, XFS 400 at 300, btrfs 300 at 750, swap 64 at 1100, NTFS 300 at 1200,
  # exFAT 300 at 1550.
  sgdisk -o -a 1 -n 1:2048:+524288 -t 1:8300 -n 2:614400:+819200 -t 2:8300 -n 3:1536000:+614400 -t 3:8300 \
    -n 4:2252800:+131072 -t 4:8200 -n 5:2457600:+614400 -t 5:0700 -n 6:3174400:+614400 -t 6:0700 "$gpt.part" >/dev/null
  put_fs "$gpt.part" 256 mkfs.ext4 2048 -q -F
  put_fs "$gpt.part" 400 mkfs.xfs 614400 -q -f
  put_fs "$gpt.part" 300 mkfs.btrfs 1536000 -q -f
  put_fs "$gpt.part" 64 mkswap 2252800 -q
  put_fs "$gpt.part" 300 mkntfs 2457600 -F -Q -q -s 512 -p 2457600 -H 255 -S 63
  put_fs "$gpt.part" 300 mkfs.exfat 3174400
  # The table is lost: the protective MBR, both headers and both entry arrays.
  dd if=/dev/zero of="$gpt.part" bs=512 count=34 conv=notrunc status=none
  dd if=/dev/zero of="$gpt.part" bs=512 seek=$((gpt_bytes / 512 - 33)) count=33 conv=notrunc status=none
  mv "$gpt.part" "$gpt"
fi

sparse="$dir/sparse.img"
sparse_bytes=$((1045 * cylinder))  # 8.6 GB
if [ ! -f "$sparse" ] || [ "$(stat -c %s "$sparse")" -ne "$sparse_bytes" ]; then
  echo "making $sparse (holes, partitions)..." >&2
  rm -f "$sparse.part"; truncate -s "$sparse_bytes" "$sparse.part"
  put_fat32 "$sparse.part" 64 2048
  put_ntfs "$sparse.part" 64 4200000
  put_fat32 "$sparse.part" 64 9000000
  put_ntfs "$sparse.part" 64 16000000
  mv "$sparse.part" "$sparse"
fi


photos="$dir/photos.img"
photos_bytes=$((261 * cylinder))  # 2.1 GB
if [ ! -f "$photos" ] || [ "$(stat -c %s "$photos")" -ne "$photos_bytes" ]; then
  echo "making $photos (camera-style photos, partitions between)..." >&2
  mapfile -t shots < <(camera_photos "$dir/photos" 6)
  per_pass=$(cat "${shots[@]}" | wc -c)
  { for _ in $(seq $((photos_bytes / per_pass + 1))); do cat "${shots[@]}"; done; } | head -c "$photos_bytes" >"$photos.part" || true
  truncate -s "$photos_bytes" "$photos.part"
  put_fat32 "$photos.part" 64 2048
  put_ntfs "$photos.part" 96 1500000
  put_fat32 "$photos.part" 64 3000000
  put_ntfs "$photos.part" 64 4000000
  mv "$photos.part" "$photos"
fi

# Our search's throughput (the image searched / its time) against dd's (the image read / its
# time) on image $2 of $3 bytes, page cache warm for both, and the bytes the search really
# read over its time; prints lines labelled $1.
throughput_vs_dd() {
  local label=$1 image=$2 bytes=$3 ours=() dds=() read_bytes found t_ours t_dd ours_mbs dd_mbs read_mbs
  echo "warming the page cache..." >&2
  cat "$image" >/dev/null
  for _ in $(seq "$runs"); do
    ours+=("$(timed "$cli" search "$image" --json)")
    dds+=("$(timed dd if="$image" of=/dev/null bs=4M)")
  done
  "$cli" search "$image" --json >"$dir/$label.json" 2>/dev/null
  read_bytes=$(grep -o '"bytes_read": [0-9]*' "$dir/$label.json" | grep -o '[0-9]*$')
  found=$(grep -c '"file_system"' "$dir/$label.json")
  t_ours=$(printf '%s\n' "${ours[@]}" | median)
  t_dd=$(printf '%s\n' "${dds[@]}" | median)
  ours_mbs=$(calc "$bytes / $t_ours / 1000000")
  dd_mbs=$(calc "$bytes / $t_dd / 1000000")
  read_mbs=$(calc "$read_bytes / $t_ours / 1000000")
  printf '%-6s %d MB image, %d partitions found, %d MB read\n' "$label" $((bytes / 1000000)) "$found" $((read_bytes / 1000000))
  printf '%-6s search %.0f MB/s (median %.3f s), dd bs=4M %.0f MB/s (median %.3f s)\n' "$label" "$ours_mbs" "$t_ours" "$dd_mbs" "$t_dd"
  printf '%-6s bytes the search read / its time: %.0f MB/s\n' "$label" "$read_mbs"
  printf '%-6s throughput ratio search/dd: %.2f\n' "$label" "$(calc "$ours_mbs / $dd_mbs")"
}

throughput_vs_dd dense "$dense" "$dense_bytes"
throughput_vs_dd gpt "$gpt" "$gpt_bytes"
throughput_vs_dd photos "$photos" "$photos_bytes"

if command -v testdisk >/dev/null; then
  ours_s=(); td_s=()
  tdlog=$(mktemp -d)
  for _ in $(seq "$runs"); do
    ours_s+=("$(timed "$cli" search "$sparse" --json)")
    td_s+=("$(cd "$tdlog" && timed testdisk /log /cmd "$sparse" analyze,search)")
  done
  rm -rf "$tdlog"
  "$cli" search "$sparse" --json >"$dir/sparse.json" 2>/dev/null
  found_s=$(grep -c '"file_system"' "$dir/sparse.json")
  t_ours=$(printf '%s\n' "${ours_s[@]}" | median)
  t_td=$(printf '%s\n' "${td_s[@]}" | median)
  printf 'sparse %d MB image, %d partitions found\n' $((sparse_bytes / 1000000)) "$found_s"
  printf 'sparse search median %.3f s, testdisk analyze,search median %.3f s\n' "$t_ours" "$t_td"
  printf 'sparse time ratio search/testdisk: %.2f\n' "$(calc "$t_ours / $t_td")"
else
  echo "sparse: testdisk is not installed (tools/setup.sh installs it)"
fi
