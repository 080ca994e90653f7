#!/usr/bin/env bash
# Benchmark of the key-frame extraction on about one minute of 1080p per container and codec,
# made here with ffmpeg (not committed; fast encoder settings). For each file and position it
# prints what ExtractKeyFrame read (bytes, reads) and its time, natively, beside:
#   design  - what this design must touch: the 1 KiB of container detection, then MP4: the
#             top-level box headers, the whole moov and the frame; Matroska: the 4 MiB head,
#             Cues, the cluster window scanned and the frame; TS: the 4 MiB program search and
#             the 2 MiB chunks scanned to the frame,
#   least   - what any reader must touch (MP4: the video trak's own tables instead of moov;
#             Matroska: the header elements, Cues and the block; TS: PAT, PMT and the packets
#             from the position to the end of the access unit),
#   ffmpeg  - the time of `ffmpeg -ss T -i FILE -frames:v 1 -f null -` on the same file.
# Usage: tools/bench-keyframe.sh [SECONDS]   (ZV_BENCH_DIR keeps the generated files)
# Not run by CI.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
seconds=${1:-60}
work=${ZV_BENCH_DIR:-$(mktemp -d)}
mkdir -p "$work"
[ -n "${ZV_BENCH_DIR:-}" ] || trap 'rm -rf "$work"' EXIT

tool=$work/kf-extract
clang++ -std=c++20 -O2 -DNDEBUG -I"$root" -o "$tool" "$root/tools/bench/KfExtract.cpp" "$root"/keyframe/*.cpp \
  "$root/tests/native/NativeLogStub.cpp"

src=(-f lavfi -i "testsrc2=size=1920x1080:rate=25:duration=$seconds")
threads=$(nproc)
declare -A enc
enc[h264]="-c:v libx264 -preset ultrafast -b:v 4M -g 50 -keyint_min 50 -sc_threshold 0"
enc[hevc]="-c:v libx265 -preset ultrafast -b:v 3M -x265-params keyint=50:min-keyint=50:scenecut=0:log-level=error"
enc[av1]="-c:v libsvtav1 -preset 12 -b:v 2M -g 50"
enc[vp9]="-c:v libvpx-vp9 -deadline realtime -cpu-used 8 -row-mt 1 -threads $threads -b:v 2M -g 50 -keyint_min 50"
declare -A containers=([h264]="mp4 ts" [hevc]="mp4 ts" [av1]="mp4" [vp9]="mp4")
declare -A first=([h264]=mkv [hevc]=mkv [av1]=mkv [vp9]=webm)

files=()
for codec in h264 hevc av1 vp9; do
  master=$work/$codec.${first[$codec]}
  if [ ! -s "$master" ]; then
    echo "encoding $codec (${seconds} s of 1080p)..." >&2
    # shellcheck disable=SC2086
    ffmpeg -nostdin -hide_banner -v error -y "${src[@]}" ${enc[$codec]} -pix_fmt yuv420p "$master"
  fi
  files+=("$master")
  for c in ${containers[$codec]}; do
    out=$work/$codec.$c
    extra=()
    [ "$codec" = hevc ] && [ "$c" = mp4 ] && extra=(-tag:v hvc1)
    [ -s "$out" ] || ffmpeg -nostdin -hide_banner -v error -y -i "$master" -c copy "${extra[@]}" "$out"
    files+=("$out")
  done
done

python3 - "$tool" "${files[@]}" <<'PY'
import json, os, struct, subprocess, sys, time

tool, files = sys.argv[1], sys.argv[2:]
POSITIONS = (0.0, 0.5, 0.95)
MIB4, SCAN_LIMIT = 4194304, 25165824

def read(f, pos, n):
    f.seek(pos)
    return f.read(n)

def probe(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                          "packet=pos,size,flags:stream=id:format=duration", "-of", "json", path],
                         capture_output=True, text=True, check=True).stdout
    j = json.loads(out)
    packets = [(int(p["pos"]), int(p["size"]), "K" in p["flags"]) for p in j["packets"] if p.get("pos", "N/A") != "N/A"]
    sid = j["streams"][0].get("id")
    return packets, float(j["format"]["duration"]), int(sid, 16) if sid else None

def ours(path, p):
    r = subprocess.run([tool, "bench", path, str(p), "5"], capture_output=True, text=True)
    f = r.stdout.split()
    if r.returncode != 0 or len(f) < 5:
        return None
    return int(f[0]), int(f[1]), float(f[2]), int(f[3]), int(f[4])

def ffmpeg_ms(path, t):
    best = 1e9
    for _ in range(3):
        t0 = time.perf_counter()
        subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-ss", "%.3f" % t, "-i", path, "-frames:v", "1",
                        "-f", "null", "-"], check=True, stderr=subprocess.DEVNULL)
        best = min(best, (time.perf_counter() - t0) * 1000)
    return best

# --- MP4 -------------------------------------------------------------------------------
def mp4_children(f, start, end):
    pos = start
    while end - pos >= 8:
        size, typ = struct.unpack(">I4s", read(f, pos, 8))
        hs = 8
        if size == 1:
            size = struct.unpack(">Q", read(f, pos + 8, 8))[0]; hs = 16
        elif size == 0:
            size = end - pos
        yield typ, pos, hs, size
        pos += size

def mp4_touch(path, offset, packets):
    size = os.path.getsize(path)
    with open(path, "rb") as f:
        headers, moov = 0, None
        for typ, pos, hs, bsize in mp4_children(f, 0, size):
            headers += min(16, size - pos)
            if typ == b"moov":
                moov = (pos, hs, bsize)
                break
        trak = 0
        for typ, pos, hs, bsize in mp4_children(f, moov[0] + moov[1], moov[0] + moov[2]):
            if typ == b"trak" and b"vide" in read(f, pos, bsize):
                trak = bsize
                break
    frame = next(s for p, s, k in packets if p == offset)
    return headers + moov[2] - moov[1] + frame, headers + trak + frame

# --- Matroska -------------------------------------------------------------------------------
def ebml(buf, i):
    b = buf[i]
    idlen = 1 if b >= 0x80 else 2 if b >= 0x40 else 3 if b >= 0x20 else 4
    eid = int.from_bytes(buf[i:i + idlen], "big")
    j = i + idlen
    first = buf[j]
    n, mask = 1, 0x80
    while not first & mask:
        n += 1; mask >>= 1
    value = first & (mask - 1)
    for k in range(1, n):
        value = (value << 8) | buf[j + k]
    unknown = value == (1 << (7 * n)) - 1
    return eid, value, unknown, j + n

def uint(b):
    return int.from_bytes(b[:8], "big") if b else 0

def walk(buf, start, end):
    pos = start
    while pos < end:
        try:
            eid, size, unknown, data = ebml(buf, pos)
        except IndexError:
            return
        yield eid, pos, data, size, unknown
        if unknown:
            return
        pos = data + size

def mkv_touch(path, p):
    size = os.path.getsize(path)
    with open(path, "rb") as f:
        head = read(f, 0, min(MIB4, size))
        _, esize, _, edata = ebml(head, 0)
        _, ssize, sunk, seg = ebml(head, edata + esize)
        scale, duration, cues_pos, track, parts = 1000000, 0.0, None, None, 0
        for eid, pos, data, esz, unk in walk(head, seg, len(head)):
            if eid == 0x1F43B675 or unk or data + esz > len(head):
                break
            body = head[data:data + esz]
            if eid == 0x1549A966:
                for cid, _, cd, cs, _ in walk(body, 0, len(body)):
                    if cid == 0x2AD7B1: scale = uint(body[cd:cd + cs])
                    if cid == 0x4489: duration = struct.unpack(">d" if cs == 8 else ">f", body[cd:cd + cs])[0]
            elif eid == 0x1654AE6B and track is None:
                for cid, _, cd, cs, _ in walk(body, 0, len(body)):
                    entry = body[cd:cd + cs]
                    fields = {x[0]: entry[x[2]:x[2] + x[3]] for x in walk(entry, 0, len(entry))}
                    if uint(fields.get(0x83, b"")) == 1:
                        track = uint(fields[0xD7]); break
            elif eid == 0x114D9B74:
                for _, _, sd, ss, _ in walk(body, 0, len(body)):
                    seek = {x[0]: body[sd + x[2]:sd + x[2] + x[3]] for x in walk(body[sd:sd + ss], 0, ss)}
                    if uint(seek.get(0x53AB, b"")) == 0x1C53BB6B: cues_pos = uint(seek[0x53AC])
            elif eid == 0x1C53BB6B:
                cues_pos = pos - seg
            if eid in (0x114D9B74, 0x1549A966, 0x1654AE6B):
                parts += data + esz - pos
        parts += seg  # EBML and Segment headers
        cue_head = read(f, seg + cues_pos, 16)
        _, csize, _, cdata = ebml(cue_head, 0)
        cues = read(f, seg + cues_pos + cdata, csize)
        entries = []
        for eid, _, d, s, _ in walk(cues, 0, len(cues)):
            t = 0
            point = cues[d:d + s]
            for cid, _, cd, cs, _ in walk(point, 0, len(point)):
                if cid == 0xB3: t = uint(point[cd:cd + cs])
                if cid == 0xB7:
                    tp = {x[0]: point[cd + x[2]:cd + x[2] + x[3]] for x in walk(point[cd:cd + cs], 0, cs)}
                    if uint(tp.get(0xF7, b"")) == track and 0xF1 in tp:
                        entries.append((t, uint(tp[0xF1]), uint(tp[0xF0]) if 0xF0 in tp else -1))
        length = duration if duration > 0 else entries[-1][0]
        target = int(length * p)
        chosen = entries[0]
        if entries[0][0] <= target:
            for e in entries[1:]:
                if e[0] > target: break
                chosen = e
        cluster = seg + chosen[1]
        _, clsize, clunk, cldata = ebml(read(f, cluster, 16), 0)
        data = cluster + cldata
        limit = min(size, data + clsize) if not clunk else size
        start = data + chosen[2] if 0 <= chosen[2] < limit - data else data
        window, pos, block = 16, start, 0
        while pos < limit:
            hdr = read(f, pos, min(16, limit - pos))
            window += len(hdr)
            eid, esz, _, d = ebml(hdr, 0)
            if eid == 0xA3:
                b = read(f, pos + d, 12)
                n = 1
                while not b[0] & (0x80 >> (n - 1)): n += 1
                num = uint(bytes([b[0] & ((0x80 >> (n - 1)) - 1)]) + b[1:n])
                flags = b[n + 2]
                if num == track and flags & 0x80 and not flags & 0x06:
                    block = d + esz
                    window += esz
                    break
            pos += d + esz
    design = min(MIB4, size) + 16 + csize + window
    least = parts + cdata + csize + block
    return design, least

# --- Transport stream ---------------------------------------------------------------------
def ts_touch(path, p, offset, pid):
    size = os.path.getsize(path)
    with open(path, "rb") as f:
        b = read(f, 0, 600)
        ps, sync = (188, 0) if b[0] == 0x47 and b[188] == 0x47 else (192, 4)
        chunk = 2097152 // ps * ps
        # the next PES start of the video stream after the key frame's one
        pos, next_pes = offset + ps, size
        while pos + ps <= size:
            pkt = read(f, pos + sync, 4)
            if pkt[0] == 0x47 and pkt[1] & 0x40 and ((pkt[1] & 0x1F) << 8 | pkt[2]) == pid:
                next_pes = pos; break
            pos += ps
    need = min(size, next_pes + ps)
    def scan(start, end):
        return min(size - start, -(-(end - start) // chunk) * chunk)
    start = int(size * p) // ps * ps
    if offset >= start:
        design_scan = scan(start, need)
        least_scan = need - start
    else:
        failed = min(size - start, -(-SCAN_LIMIT // chunk) * chunk)
        design_scan = failed + scan(0, need)
        least_scan = (size - start) + need
    return min(MIB4, size) + design_scan, 2 * ps + least_scan

rows = []
for path in files:
    name = os.path.basename(path)
    packets, duration, pid = probe(path)
    for p in POSITIONS:
        r = ours(path, p)
        if r is None:
            rows.append((name, p, "failed")); continue
        nbytes, reads, ms, offset, stream = r
        ext = name.rsplit(".", 1)[1]
        if ext in ("mp4", "mov"):
            design, least = mp4_touch(path, offset, packets)
        elif ext in ("mkv", "webm"):
            design, least = mkv_touch(path, p)
        else:
            design, least = ts_touch(path, p, offset, pid)
        design += min(1024, os.path.getsize(path))  # container detection
        ff = ffmpeg_ms(path, p * duration)
        rows.append((name, p, nbytes, reads, ms, design, least, ff, os.path.getsize(path)))

print()
print("| file | size MB | pos | bytes read | reads | time ms | design bytes | read/design | least bytes | read/least | ffmpeg ms | ffmpeg/ours |")
print("|---|---|---|---|---|---|---|---|---|---|---|---|")
for r in rows:
    if r[2] == "failed":
        print("| %s | | %.2f | FAILED | | | | | | | | |" % (r[0], r[1])); continue
    name, p, nbytes, reads, ms, design, least, ff, size = r
    print("| %s | %.1f | %.2f | %d | %d | %.3f | %d | %.2f | %d | %.2f | %.0f | %.0fx |" % (
        name, size / 1e6, p, nbytes, reads, ms, design, nbytes / design, least, nbytes / least, ff, ff / ms))
done = [r for r in rows if r[2] != "failed"]
if done:
    print()
    print("largest read/design: %.3f (target 1.2 at most); smallest ffmpeg/ours: %.0fx (target 5x at least); failed: %d"
          % (max(r[2] / r[5] for r in done), min(r[7] / r[4] for r in done), len(rows) - len(done)))
PY
