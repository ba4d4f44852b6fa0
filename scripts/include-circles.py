#!/usr/bin/env python3
"""Prints the header/source pairs of client/src and common/src that reach each
other in a circle through #include, and the files under client/src that include
"application.h" (only application.cpp and main.cpp should). Reads the work tree,
or the git revision given: scripts/include-circles.py [<revision>].
Exits with 1 when another file includes "application.h"."""
import os, re, subprocess, sys

rev = sys.argv[1] if len(sys.argv) > 1 else None
root = subprocess.check_output(['git', 'rev-parse', '--show-toplevel'], text=True).strip()

def files():
    if rev:
        out = subprocess.check_output(['git', 'ls-tree', '-r', '--name-only', rev, 'client/src', 'common/src'], text=True, cwd=root)
        return [f for f in out.split() if f.endswith(('.h', '.cpp'))]
    res = []
    for base in ('client/src', 'common/src'):
        for d, _, fs in os.walk(os.path.join(root, base)):
            res += [os.path.relpath(os.path.join(d, f), root) for f in fs if f.endswith(('.h', '.cpp'))]
    return res

def read(path):
    if rev:
        return subprocess.check_output(['git', 'show', f'{rev}:{path}'], text=True, cwd=root)
    return open(os.path.join(root, path)).read()

all_files = set(files())
inc = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)

def resolve(src, name):
    for cand in (os.path.join(os.path.dirname(src), name), 'client/src/' + name, 'common/src/' + name[len('common/'):] if name.startswith('common/') else None):
        if cand and os.path.normpath(cand) in all_files:
            return os.path.normpath(cand)
    return None

node = lambda f: os.path.splitext(f)[0]
edges = {}
includers_of_app = []
for f in sorted(all_files):
    for name in inc.findall(read(f)):
        t = resolve(f, name)
        if t:
            edges.setdefault(node(f), set()).add(node(t))
            if t == 'client/src/application.h' and f.startswith('client/src/'):
                includers_of_app.append(f)

# Tarjan's strongly connected components
index, low, stack, on, sccs, counter = {}, {}, [], set(), [], [0]
sys.setrecursionlimit(10000)
def visit(v):
    index[v] = low[v] = counter[0]; counter[0] += 1
    stack.append(v); on.add(v)
    for w in edges.get(v, ()):
        if w not in index:
            visit(w); low[v] = min(low[v], low[w])
        elif w in on:
            low[v] = min(low[v], index[w])
    if low[v] == index[v]:
        comp = []
        while True:
            w = stack.pop(); on.discard(w); comp.append(w)
            if w == v: break
        if len(comp) > 1:
            sccs.append(sorted(comp))
for v in sorted(set(edges) | {w for ws in edges.values() for w in ws}):
    if v not in index:
        visit(v)

print('files under client/src including "application.h":', len(includers_of_app))
for f in includers_of_app:
    print('   ', f)
print('include circles (header/source pairs that reach each other):', len(sccs))
for c in sccs:
    print('  %d components:' % len(c), ' '.join(x.replace('client/src/', '') for x in c))

allowed = {'client/src/application.cpp', 'client/src/main.cpp'}
sys.exit(1 if set(includers_of_app) - allowed else 0)
