#!/usr/bin/env python3
"""Adds to a fuzzer's committed corpus at most LIMIT files from grown corpora, chosen for edges.

    host/fuzz/minimize.py NAME LIMIT DIR...

The committed inputs of host/fuzz/corpus/NAME stay (they hold the hand-written shapes). Then, one
at a time, the file from the DIRs (e.g. a soak run's corpus) that adds the most edges not yet
covered is copied in, until LIMIT files are added or none adds an edge. Each round is one merge
run of the fuzzer: it covers the corpus first and records, for every other file, the edges it
was first to reach. Prints the edges covered before and after."""
import hashlib, os, shutil, subprocess, sys, tempfile

name, limit, dirs = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
here = os.path.dirname(os.path.abspath(__file__))
corpus = os.path.join(here, 'corpus', name)
binary = os.path.join(here, '..', '..', 'build-fuzz', 'fuzz', 'fuzz_' + name)


def merge_round(candidates):
    """Edges of the corpus, and each candidate's edges not reached before it, by path."""
    with tempfile.TemporaryDirectory() as tmp:
        pool, control = os.path.join(tmp, 'pool'), os.path.join(tmp, 'control')
        os.mkdir(pool)
        for i, f in enumerate(candidates):
            os.symlink(os.path.abspath(f), os.path.join(pool, '%06d' % i))
        # Merging into a copy keeps the committed folder untouched.
        into = os.path.join(tmp, 'corpus')
        shutil.copytree(corpus, into)
        subprocess.run([binary, '-merge=1', '-use_counters=0', '-use_value_profile=0',
                        '-merge_control_file=' + control, into, pool],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        lines = open(control).read().split('\n')
        count, initial = int(lines[0]), int(lines[1])
        paths = lines[2:2 + count]
        base, gains = set(), {}
        for line in lines[2 + count:]:
            parts = line.split()
            if parts and parts[0] == 'COV':
                i, edges = int(parts[1]), set(map(int, parts[2:]))
                if i < initial:
                    base |= edges
                else:
                    gains[os.path.realpath(paths[i])] = edges
        return base, gains


candidates = sorted({os.path.realpath(os.path.join(d, f)) for d in dirs for f in os.listdir(d)})
added = 0
start = None
while added < limit:
    base, gains = merge_round(candidates)
    start = len(base) if start is None else start
    best = max(gains, key=lambda p: (len(gains[p]), -os.path.getsize(p)), default=None)
    if best is None or not gains[best]:
        break
    data = open(best, 'rb').read()
    shutil.copy(best, os.path.join(corpus, 'found-' + hashlib.sha1(data).hexdigest()[:12]))
    candidates.remove(best)
    added += 1
base, _ = merge_round([])
print('%s: %d files (%d added), edges %d -> %d' % (name, len(os.listdir(corpus)), added, start,
                                                   len(base)))
