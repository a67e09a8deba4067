#!/usr/bin/env python3
"""Draws the application icon (app_icon.xpm) and the cross bitmap (cross.xpm).

Both are described geometrically and classified at every pixel; outlines are
added afterwards around the solid parts.  The small tool bitmaps of the
folder, the rocket, the grid and the vectors are drawn by hand, pixel by
pixel, in their XPM files and are not produced here.

Run:  python3 resources/draw_pictures.py
"""

import math
import os

HERE = os.path.dirname(os.path.abspath(__file__))


def classify_all(width, height, part, sub=1):
    """Classifies each pixel; with sub > 1 by the part covering most of it."""
    grid = []
    for y in range(height):
        row = []
        for x in range(width):
            count = {}
            for sy in range(sub):
                for sx in range(sub):
                    key = part(x + (sx + 0.5) / sub, y + (sy + 0.5) / sub)
                    count[key] = count.get(key, 0) + 1
            row.append(max(count, key=lambda k: (count[k], k is not None)))
        grid.append(row)
    return grid


def outline(grid, solid, mark):
    """Marks the solid pixels that have a non-solid 4-neighbour (or the edge)."""
    h, w = len(grid), len(grid[0])
    out = [row[:] for row in grid]
    for y in range(h):
        for x in range(w):
            if grid[y][x] not in solid:
                continue
            for dx, dy in ((1, 0), (-1, 0), (0, 1), (0, -1)):
                nx, ny = x + dx, y + dy
                if not (0 <= nx < w and 0 <= ny < h) or grid[ny][nx] not in solid:
                    out[y][x] = mark
                    break
    return out


def write_xpm(filename, var, comment, rows, palette):
    """rows: list of strings; palette: list of (char, '#RRGGBB' or 'None')."""
    h, w = len(rows), len(rows[0])
    used = set(''.join(rows))
    palette = [(ch, colour) for ch, colour in palette if ch in used]
    lines = ['/* XPM */', '/* %s */' % comment,
             'static const char* const %s[] = {' % var,
             '"%d %d %d 1",' % (w, h, len(palette))]
    lines += ['"%s c %s",' % (ch, colour) for ch, colour in palette]
    for y, text in enumerate(rows):
        assert len(text) == w
        lines.append('"%s"%s' % (text, ',' if y < h - 1 else ''))
    lines.append('};')
    with open(os.path.join(HERE, filename), 'w') as f:
        f.write('\n'.join(lines) + '\n')


# --- Application icon -------------------------------------------------------

ICON_W, ICON_H = 32, 31

# The rocket flies along the diagonal x + y = AXIS towards the top right.
# s runs along its axis (growing towards the nose), t across it (negative on
# the upper left, the lit side).
AXIS = 31.0
HALF_WIDTH = 6.6
TAIL, NOSE_START, TIP = -9.0, 7.0, 24.0
FIN_WIDTH, FIN_LEAD, FIN_BACK = 5.5, 8.0, 3.5
WINDOW_S, WINDOW_R = 0.5, 4.3
FLAME_LEN = 13.0
CLOUDS = [(6.0, 6.5, 4.4, 2.1), (10.5, 5.0, 3.2, 2.4),
          (23.0, 25.0, 4.6, 2.1), (26.5, 23.4, 3.2, 2.4)]


def icon_part(x, y):
    s = x - y
    t = x + y - AXIS
    a = abs(t)
    if TAIL <= s <= NOSE_START and a <= HALF_WIDTH:
        w = math.hypot(s - WINDOW_S, t)
        if w <= WINDOW_R - 1.3:
            if s - WINDOW_S > 0.3 and t < -0.3:
                return 'shine'
            return 'glass_dark' if t > 0.8 else 'glass'
        if w <= WINDOW_R:
            return 'rim'
        if t < -0.5 * HALF_WIDTH:
            return 'body_light'
        if t > 0.4 * HALF_WIDTH:
            return 'body_dark'
        return 'body'
    if NOSE_START < s <= TIP:
        u = (s - NOSE_START) / (TIP - NOSE_START)
        if a <= HALF_WIDTH * (1.0 - u ** 1.8) ** 0.6:
            if s < NOSE_START + 1.5:
                return 'band'
            if t < -0.45 * HALF_WIDTH:
                return 'nose_light'
            return 'nose_dark' if t > 0.35 * HALF_WIDTH else 'nose'
    d = a - HALF_WIDTH
    if 0.0 < d <= FIN_WIDTH:
        lead = TAIL + FIN_LEAD - 1.3 * d
        trail = TAIL - FIN_BACK - 0.3 * d
        if trail <= s <= lead:
            return 'fin_dark' if t > 0 else 'fin'
    if TAIL - FLAME_LEN <= s < TAIL:
        u = (TAIL - s) / FLAME_LEN
        w = (HALF_WIDTH - 1.2) * (1.0 - u) ** 0.6 + 0.4
        if a <= w:
            if a <= 0.45 * w and u < 0.7:
                return 'flame_core'
            return 'flame_tip' if u > 0.6 or a > 0.85 * w else 'flame'
    for cx, cy, rx, ry in CLOUDS:
        if ((x - cx) / rx) ** 2 + ((y - cy) / ry) ** 2 <= 1.0:
            return 'cloud_shade' if y > cy + 0.45 * ry else 'cloud'
    return ('sky0', 'sky1', 'sky2', 'sky3')[min(3, int(y * 4 / ICON_H))]


ROCKET_SOLID = {'body', 'body_light', 'body_dark', 'rim', 'glass',
                'glass_dark', 'shine', 'band', 'nose', 'nose_light',
                'nose_dark', 'fin', 'fin_dark'}

ICON_KEYS = {'outline': '.', 'body': 'r', 'body_light': 'L', 'body_dark': 'R',
             'rim': 'k', 'glass': 'w', 'glass_dark': 'B', 'shine': 'W',
             'band': 'D', 'nose': 'n', 'nose_light': 'M', 'nose_dark': 'N',
             'fin': 'f', 'fin_dark': 'F', 'flame': 'o', 'flame_core': 'y',
             'flame_tip': 'd', 'cloud': 'c', 'cloud_shade': 'C',
             'sky0': '0', 'sky1': '1', 'sky2': '2', 'sky3': '3'}

ICON_PALETTE = [
    ('.', '#4A2000'), ('r', '#FF8C1A'), ('L', '#FFC47A'), ('R', '#D8680A'),
    ('k', '#5A3A2A'), ('w', '#3F8FE0'), ('B', '#2460B0'), ('W', '#E8F8FF'),
    ('D', '#A8300C'), ('n', '#E8461C'), ('M', '#FF8A64'), ('N', '#B0300C'),
    ('f', '#D2501C'), ('F', '#9A3410'), ('o', '#FFA030'), ('y', '#FFF27A'),
    ('d', '#F0601C'), ('c', '#FFFFFF'), ('C', '#DCE8F4'),
    ('0', '#A4D6FF'), ('1', '#B2DDFF'), ('2', '#C0E3FF'), ('3', '#CEEAFF')]


def draw_app_icon():
    """32 x 31: orange rocket flying to the top right over a light-blue sky."""
    grid = classify_all(ICON_W, ICON_H, lambda x, y: icon_part(x, y), sub=1)
    grid = outline(grid, ROCKET_SOLID, 'outline')
    rows = [''.join(ICON_KEYS[k] for k in row) for row in grid]
    write_xpm('app_icon.xpm', 'app_icon_xpm',
              'Application icon: orange rocket flying to the top right over '
              'a light-blue sky.', rows, ICON_PALETTE)


# --- Cross -------------------------------------------------------------------

CROSS_W, CROSS_H = 16, 17
CROSS_HALF = 2.3
CROSS_BARS = [((3.0, 3.0), (13.0, 14.0)), ((13.0, 3.0), (3.0, 14.0))]


def cross_part(x, y):
    """The bar whose centre line is nearest decides, so both run through."""
    best = None
    for (px, py), (qx, qy) in CROSS_BARS:
        dx, dy = qx - px, qy - py
        length = math.hypot(dx, dy)
        u = max(0.0, min(1.0, ((x - px) * dx + (y - py) * dy) / length ** 2))
        cx, cy = px + u * dx, py + u * dy
        dist = math.hypot(x - cx, y - cy)
        if dist > CROSS_HALF or (best is not None and dist >= best[0]):
            continue
        # Unit normal of the bar pointing up, towards the light.
        nx, ny = -dy / length, dx / length
        if ny > 0:
            nx, ny = -nx, -ny
        above = (x - cx) * nx + (y - cy) * ny
        if above > 0.35 * CROSS_HALF:
            kind = 'light'
        elif above < -0.45 * CROSS_HALF:
            kind = 'dark'
        else:
            kind = 'red'
        best = (dist, kind)
    return best[1] if best else None


def draw_cross():
    """16 x 17: red cross."""
    grid = classify_all(CROSS_W, CROSS_H, cross_part, sub=1)
    grid = outline(grid, {'light', 'red', 'dark'}, 'outline')
    keys = {None: ' ', 'outline': '.', 'light': 'l', 'red': 'r', 'dark': 'd'}
    rows = [''.join(keys[k] for k in row) for row in grid]
    write_xpm('cross.xpm', 'cross_xpm', 'Red cross.', rows,
              [(' ', 'None'), ('.', '#6E0000'), ('l', '#FF6A6A'),
               ('r', '#E01818'), ('d', '#A80808')])


if __name__ == '__main__':
    draw_app_icon()
    draw_cross()
