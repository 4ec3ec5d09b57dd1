# bash completion for qelsorbx-merge: its options, the values of --missing, and file names for
# the template and for the options that take a file. Needs nothing but bash itself.
# The option lists are checked against `qelsorbx-merge --help` by
# tests/packaging/test_tool_docs.py; change them together.

_qelsorbx_merge() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
    # bash splits "--vars=FILE" at the '=' into "--vars" "=" "FILE".
    if [[ $cur == = ]]; then
        cur=
    elif [[ $prev == = ]]; then
        prev=${COMP_WORDS[COMP_CWORD - 2]}
    fi

    COMPREPLY=()
    case $prev in
    -o | --output | --vars | --vars-json | --vars-yaml | -d | --data)
        _qelsorbx_merge_files
        return
        ;;
    --missing)
        mapfile -t COMPREPLY < <(compgen -W 'empty keep error' -- "$cur")
        return
        ;;
    --env-only)
        # The environment's names, after the last comma of a list.
        local head=${cur%"${cur##*,}"}
        mapfile -t COMPREPLY < <(compgen -P "$head" -e -- "${cur##*,}")
        return
        ;;
    --start | --end | -s | --set | -j | --jobs | --csv-delimiter | --separator | --env-prefix)
        # Free text or a number: nothing to offer.
        return
        ;;
    esac

    if [[ $cur == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W '-h --help -o --output --start --end -s --set --vars
            --vars-json --vars-yaml --env --env-prefix --env-only --missing --trim -l --list-fields
            --check -d --data --csv-delimiter --separator -j --jobs --progress --no-progress
            -q --quiet -V --version' -- "$cur")
        return
    fi
    _qelsorbx_merge_files
}

# File and folder names, one a line so that blanks in them survive; bash then quotes them and
# marks folders with '/'.
_qelsorbx_merge_files() {
    compopt -o filenames 2>/dev/null
    mapfile -t COMPREPLY < <(compgen -f -- "$cur")
}

complete -F _qelsorbx_merge qelsorbx-merge
