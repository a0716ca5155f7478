# bash completion for cp290. The command list follows the commands `cp290 --help` shows;
# scripts/check-package.sh fails when the two differ.

_cp290_commands="info setclock on off dim events event save restore backups base selftest monitor scene scenes schedule serve states onstate pending cancel page"
_cp290_global_options="--device --sim --sim-state --sim-speed --wait --json --fresh --config --help --version"

# The aliases of the config file (--config FILE on the line, else the default place): each
# key whose value is UNITS, such as `porch = A3 lamp`.
_cp290_aliases() {
    local config=${XDG_CONFIG_HOME:-$HOME/.config}/halvo/cp290.conf i
    for ((i = 1; i < COMP_CWORD; i++)); do
        [ "${COMP_WORDS[i]}" = --config ] && config=${COMP_WORDS[i+1]}
    done
    [ -r "$config" ] || return
    sed -n 's/^[[:space:]]*\([A-Za-z0-9_.-]*\)[[:space:]]*=[[:space:]]*[A-Pa-p][0-9][-0-9,]*\([[:space:]].*\)\{0,1\}$/\1/p' "$config"
}

_cp290() {
    local cur prev word command= i
    COMPREPLY=()
    cur=${COMP_WORDS[COMP_CWORD]}
    prev=${COMP_WORDS[COMP_CWORD-1]}

    # The values of the global options.
    case $prev in
        --device)
            # `schedule plot --device` is a flag, not the serial device.
            if [[ " ${COMP_WORDS[*]} " != *" schedule "* ]]; then
                COMPREPLY=($(compgen -f -- "${cur:-/dev/}"))
                return
            fi ;;
        --sim-state | --config)
            COMPREPLY=($(compgen -f -- "$cur"))
            return ;;
        --sim-speed)
            COMPREPLY=($(compgen -W "600 max" -- "$cur"))
            return ;;
        --wait)
            return ;;
    esac

    # The command: the first word that is neither an option nor an option's value.
    for ((i = 1; i < COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]}
        case $word in
            --device | --sim-state | --sim-speed | --wait | --config) ((i++)) ;;
            -*) ;;
            *) command=$word; break ;;
        esac
    done

    if [ -z "$command" ]; then
        if [[ $cur == -* ]]; then
            COMPREPLY=($(compgen -W "$_cp290_global_options" -- "$cur"))
        else
            COMPREPLY=($(compgen -W "$_cp290_commands" -- "$cur"))
        fi
        return
    fi

    case $command in
        on | dim)
            [ "$prev" = --for ] && return # TIME: nothing to offer
            if [[ $cur == -* ]]; then
                COMPREPLY=($(compgen -W "--for" -- "$cur"))
            else
                COMPREPLY=($(compgen -W "$(_cp290_aliases)" -- "$cur"))
            fi ;;
        off)
            COMPREPLY=($(compgen -W "$(_cp290_aliases)" -- "$cur")) ;;
        scene)
            local config=${XDG_CONFIG_HOME:-$HOME/.config}/halvo/cp290.conf
            for ((i = 1; i < COMP_CWORD; i++)); do
                [ "${COMP_WORDS[i]}" = --config ] && config=${COMP_WORDS[i+1]}
            done
            if [[ $cur == -* ]]; then
                COMPREPLY=($(compgen -W "--wait --cancel" -- "$cur"))
            elif [ -r "$config" ]; then
                COMPREPLY=($(compgen -W "$(sed -n 's/^[[:space:]]*scene\.\([A-Za-z0-9_-]*\)[[:space:]]*=.*/\1/p' "$config")" -- "$cur"))
            fi ;;
        pending)
            COMPREPLY=($(compgen -W "--json" -- "$cur")) ;;
        setclock)
            COMPREPLY=($(compgen -W "--check Mon Tue Wed Thu Fri Sat Sun" -- "$cur")) ;;
        event)
            if [ "$prev" = event ]; then
                COMPREPLY=($(compgen -W "set clear" -- "$cur"))
            elif [[ " ${COMP_WORDS[*]} " == *" clear "* ]]; then
                COMPREPLY=($(compgen -W "--all --yes" -- "$cur"))
            fi ;;
        save)
            COMPREPLY=($(compgen -f -- "$cur")) ;;
        backups)
            COMPREPLY=($(compgen -W "--json" -- "$cur")) ;;
        restore)
            if [ "$prev" = --backup ]; then
                # The names the daemon's backups list, newest first.
                COMPREPLY=($(compgen -W "$(cp290 backups 2>/dev/null | cut -d' ' -f1)" -- "$cur"))
            elif [[ $cur == -* ]]; then
                COMPREPLY=($(compgen -W "--raw --backup --dry-run" -- "$cur"))
            else
                COMPREPLY=($(compgen -f -X '!*.[Xx]10' -- "$cur") $(compgen -d -- "$cur"))
            fi ;;
        base)
            COMPREPLY=($(compgen -W "--yes A B C D E F G H I J K L M N O P" -- "$cur")) ;;
        selftest)
            COMPREPLY=($(compgen -W "--yes" -- "$cur")) ;;
        serve)
            case $prev in
                --states|--schedule) COMPREPLY=($(compgen -f -- "$cur")) ;;
                --mqtt) COMPREPLY=($(compgen -W "mqtt:// mqtts://" -- "$cur")); compopt -o nospace 2>/dev/null ;;
                --http) ;; # [ADDR:]PORT: nothing to offer
                *) COMPREPLY=($(compgen -W "--states --schedule --mqtt --http" -- "$cur")) ;;
            esac ;;
        states)
            COMPREPLY=($(compgen -W "--json" -- "$cur")) ;;
        page)
            COMPREPLY=($(compgen -W "--open" -- "$cur")) ;;
        schedule)
            local sub=
            for ((i++; i < COMP_CWORD; i++)); do
                case ${COMP_WORDS[i]} in
                    -*) ;;
                    *) sub=${COMP_WORDS[i]}; break ;;
                esac
            done
            case $prev in
                --format) COMPREPLY=($(compgen -W "text csv json" -- "$cur")); return ;;
                --date) return ;;
                --from | -o | --output) COMPREPLY=($(compgen -f -- "$cur")); return ;;
            esac
            local options=
            case $sub in
                "") COMPREPLY=($(compgen -W "check export diff apply convert plot" -- "$cur"))
                    return ;;
                check | convert) options="--date" ;;
                export) options="--from --format" ;;
                diff) options="--date --keep-others" ;;
                apply) options="--date --dry-run --keep-others" ;;
                plot) options="--device --output -o --date" ;;
            esac
            if [[ $cur == -* ]]; then
                COMPREPLY=($(compgen -W "$options" -- "$cur"))
            elif [ "$sub" != export ]; then
                COMPREPLY=($(compgen -f -- "$cur"))
            fi ;;
    esac
}
complete -o filenames -F _cp290 cp290
