#!/usr/bin/env python3
"""Generate the sphere-grid tables of algorithms/sphedots_tables.cpp: SPHEDOTS_POINTS (272 unit
vectors) and SPHEDOTS_NEIGHBOR_INDICES (six nearest points per point, -1 padded).

Run by hand, never by the build:
    python3 tools/sphedots/make_sphedots.py [OUT_FILE]
OUT_FILE defaults to algorithms/sphedots_tables.cpp beside this script's repository root.

Construction:
  1. The 12 icosahedron vertices, in the fixed order of the table, come first and stay exact.
  2. Class-II (3,3) geodesic grid: on each of the 20 faces (A, B, C) take the barycentric lattice
     points (i A + j B + k C) / 9 with i + j + k = 9 and i = j (mod 3), project them onto the
     sphere and drop duplicates (points on shared edges). 12 + 30 * 2 + 20 * 10 = 272 points.
  3. Spring relaxation: every point but the vertices is pulled along the sphere towards a rest
     length of 12.4 degrees to each of its grid neighbours, for 100 iterations.
  4. Neighbours: for each point its five (vertices) or six (all others) nearest points, in
     ascending index order, padded with -1.

Checks made (any failure stops the run): 272 distinct unit points; the neighbour relation is
symmetric; the largest neighbour angle lies below the smallest angle to any other point. The
script prints the measured spacing.
"""
import math
import os
import sys

NUM_POINTS = 272
REST_DEG = 12.4
ITERATIONS = 100
STEP = 0.2

VERTICES = [
    (0.0, 0.0, 1.0),
    (0.0, 0.8944272, 0.4472136),
    (-0.8506508, 0.2763932, 0.4472136),
    (-0.5257311, -0.7236068, 0.4472136),
    (0.5257311, -0.7236068, 0.4472136),
    (0.8506508, 0.2763932, 0.4472136),
    (0.0, 0.0, -1.0),
    (-0.5257311, 0.7236068, -0.4472136),
    (-0.8506508, -0.2763932, -0.4472136),
    (0.0, -0.8944272, -0.4472136),
    (0.8506508, -0.2763932, -0.4472136),
    (0.5257311, 0.7236068, -0.4472136),
]


def fail(msg):
    sys.exit("make_sphedots.py: " + msg)


def dot(a, b):
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]


def normalise(a):
    n = math.sqrt(dot(a, a))
    return (a[0] / n, a[1] / n, a[2] / n)


def angle_deg(a, b):
    return math.degrees(math.acos(max(-1.0, min(1.0, dot(a, b)))))


def exact_vertices():
    """The table's vertices recomputed in double precision (the printed values are rounded)."""
    out = [(0.0, 0.0, 1.0)]
    el = math.atan(0.5)
    for k in range(5):
        az = math.radians(90 + 72 * k)
        out.append((math.cos(az) * math.cos(el), math.sin(az) * math.cos(el), math.sin(el)))
    out.append((0.0, 0.0, -1.0))
    for k in range(5):
        az = math.radians(126 + 72 * k)
        out.append((math.cos(az) * math.cos(el), math.sin(az) * math.cos(el), -math.sin(el)))
    for v, t in zip(out, VERTICES):
        if max(abs(v[i] - t[i]) for i in range(3)) > 1e-7:
            fail("vertex table and construction disagree")
    return out


def faces(verts):
    adjacent = 1.0 / math.sqrt(5.0)
    out = []
    n = len(verts)
    for a in range(n):
        for b in range(a + 1, n):
            for c in range(b + 1, n):
                if all(abs(dot(verts[x], verts[y]) - adjacent) < 1e-6 for x, y in ((a, b), (a, c), (b, c))):
                    out.append((a, b, c))
    if len(out) != 20:
        fail("expected 20 faces, found %d" % len(out))
    return out


def build_points(verts):
    points = list(verts)
    for a, b, c in faces(verts):
        A, B, C = verts[a], verts[b], verts[c]
        for i in range(10):
            for j in range(10 - i):
                k = 9 - i - j
                if (i - j) % 3 != 0:
                    continue
                p = normalise(tuple(i * A[m] + j * B[m] + k * C[m] for m in range(3)))
                if all(dot(p, q) < 1.0 - 1e-9 for q in points):
                    points.append(p)
    if len(points) != NUM_POINTS:
        fail("expected %d points, found %d" % (NUM_POINTS, len(points)))
    return points


def nearest(points, count_for):
    table = []
    for i, p in enumerate(points):
        order = sorted((j for j in range(len(points)) if j != i), key=lambda j: -dot(p, points[j]))
        table.append(sorted(order[:count_for(i)]))
    return table


def relax(points, neighbours):
    rest = math.radians(REST_DEG)
    for _ in range(ITERATIONS):
        moved = list(points)
        for i in range(len(VERTICES), len(points)):
            p = points[i]
            force = [0.0, 0.0, 0.0]
            for j in neighbours[i]:
                q = points[j]
                theta = math.acos(max(-1.0, min(1.0, dot(p, q))))
                # Tangent direction from p towards q.
                t = [q[m] - dot(p, q) * p[m] for m in range(3)]
                tn = math.sqrt(dot(t, t))
                if tn < 1e-12:
                    continue
                for m in range(3):
                    force[m] += (theta - rest) * t[m] / tn
            moved[i] = normalise(tuple(p[m] + STEP * force[m] for m in range(3)))
        points = moved
    return points


def spacing(points, table):
    near_min, near_max, other_min = 180.0, 0.0, 180.0
    for i, p in enumerate(points):
        for j, q in enumerate(points):
            if i == j:
                continue
            a = angle_deg(p, q)
            if j in table[i]:
                near_min, near_max = min(near_min, a), max(near_max, a)
            else:
                other_min = min(other_min, a)
    return near_min, near_max, other_min


def float_literal(v):
    text = "%.7g" % v
    if "." not in text and "e" not in text:
        text += ".0"
    return text + "f"


def main():
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    out_path = sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "algorithms", "sphedots_tables.cpp")

    count_for = lambda i: 5 if i < len(VERTICES) else 6
    points = build_points(exact_vertices())
    points = relax(points, nearest(points, count_for))
    # The vertices keep their table values exactly.
    points[:len(VERTICES)] = VERTICES
    table = nearest(points, count_for)
    for i, row in enumerate(table):
        for j in row:
            if i not in table[j]:
                fail("neighbour relation not symmetric at %d, %d" % (i, j))
    near_min, near_max, other_min = spacing(points, table)
    if near_max >= other_min:
        fail("neighbours and other points overlap")
    print("points %d, neighbours %.2f to %.2f deg, other points from %.2f deg" %
          (len(points), near_min, near_max, other_min))

    lines = [
        "// Sphere grid of 272 directions and its nearest-neighbour table. Generated by",
        "// tools/sphedots/make_sphedots.py (class-II (3,3) geodesic grid on the icosahedron, spring",
        "// relaxed); do not edit by hand.",
        "//",
        "// Measured spacing: neighbours %.1f to %.1f degrees apart, every other point %.1f degrees or more."
        % (near_min, near_max, other_min),
        "#include \"sphedots_tables.h\"",
        "",
        "namespace algorithm {",
        "",
        "const float SPHEDOTS_POINTS[kSphedotsPointCount][3] = {",
    ]
    for p in points:
        lines.append("    {%s}," % ", ".join(float_literal(v) for v in p))
    lines.append("};")
    lines.append("")
    lines.append("const int SPHEDOTS_NEIGHBOR_INDICES[kSphedotsPointCount][kSphedotsMaxNeighbors] = {")
    rows = ["{%s}," % ", ".join(str(v) for v in row + [-1] * (6 - len(row))) for row in table]
    for i in range(0, len(rows), 3):
        lines.append("    " + " ".join(rows[i:i + 3]))
    lines.append("};")
    lines.append("")
    lines.append("}  // namespace algorithm")
    with open(out_path, "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
