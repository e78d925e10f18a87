#!/usr/bin/env bash
# Usage: check_link_layers.sh MANIFEST [NM]
# The link-time form of the include rule. MANIFEST has one line per object file: RANK LAYER OBJECT, where
# LAYER is an object library and RANK its height (lowest 0); layers of one rank are peers (the operator
# families). A symbol that a layer uses but does not define must come from a layer below it or from outside
# the library (the C and C++ runtimes, Highway): one that only layers above define is a step up, and fails.
# One that only peers (or peers and higher layers) define is a step across (one operator family calling
# another's code), and fails too.
# A reference satisfied within its own layer is never a step.
set -euo pipefail
manifest=$1 nm=${2:-nm}

# nm -A -g prints the object, the value (none for an undefined name), the type and the name on each line.
listing=$(mktemp)
trap 'rm -f "$listing"' EXIT
while read -r rank layer objects; do
    # A layer without objects (its manifest line names none) uses nothing.
    [ -z "$layer" ] || [ -z "${objects// /}" ] && continue
    # One nm call per layer; the object's layer and rank lead each line.
    # shellcheck disable=SC2086
    "$nm" -A -g $objects | awk -v rank="$rank" -v layer="$layer" '{ print rank, layer, $0 }' >>"$listing"
done < <(awk '{ objs[$2] = objs[$2] " " $3; rank[$2] = $1 } END { for (l in objs) print rank[l], l, objs[l] }' "$manifest")

sort_names() { if command -v c++filt >/dev/null; then c++filt; else cat; fi; }

awk '
    {
        rank = $1; layer = $2
        # The type and the (mangled, space-free) name end every line, whichever nm printed the value and how.
        type = $(NF - 1); name = $NF
        layer_rank[layer] = rank
        if (type == "U") {
            uses[layer SUBSEP name] = 1
        } else if (type != "w" && type != "v") {
            defs[name] = defs[name] " " layer
            defined_in[layer SUBSEP name] = 1
        }
    }
    END {
        status = 0
        for (key in uses) {
            split(key, part, SUBSEP)
            user = part[1]; name = part[2]
            if ((user SUBSEP name) in defined_in || !(name in defs)) continue
            n = split(defs[name], definers, " ")
            below = 0; peer = 0; up = ""
            for (i = 1; i <= n; ++i) {
                d = definers[i]
                if (layer_rank[d] < layer_rank[user]) below = 1
                else if (layer_rank[d] == layer_rank[user]) peer = 1
                if (up == "" || layer_rank[d] < layer_rank[up]) up = d
            }
            if (below) continue
            kind = peer ? "across" : "up"
            print kind, user, up, name
        }
    }' "$listing" | sort -u >"$listing.steps"
trap 'rm -f "$listing" "$listing.steps"' EXIT

status=0
if [ -s "$listing.steps" ]; then
    while read -r kind user owner name; do
        echo "$kind: $user uses $(sort_names <<<"$name"), which only $owner (or a layer above it) defines"
    done <"$listing.steps"
    echo "steps by layer pair:"
    awk '{ print "  " $1 ": " $2 " -> " $3 }' "$listing.steps" | sort | uniq -c | sort -rn
    grep -q -E '^(up|across) ' "$listing.steps" && status=1
fi
ups=$(grep -c '^up ' "$listing.steps" || true)
acrosses=$(grep -c '^across ' "$listing.steps" || true)
echo "$ups step(s) up, $acrosses step(s) across between peers"
exit $status
