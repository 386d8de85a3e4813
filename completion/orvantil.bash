# bash completion for orvantil(1): flags, filter names and their values, paths.
# Self-contained, so it works without the bash-completion package too.

_orvantil_values() {
    case $1 in
        --status) echo 200 204 301 302 304 400 401 403 404 405 429 500 502 503 504 ;;
        --method) echo GET POST PUT DELETE HEAD OPTIONS PATCH CONNECT TRACE PROPFIND ATYPICAL ;;
        --annotated) echo true ;;
        --log-format) echo main combined ;;
    esac
}

# The annotator's labels, one a line: some hold a blank.
_orvantil_labels() {
    printf '%s\n' "Long Payload" "Git Access" "Config Access" "WP Attack" "DB Tool Access" \
        "Admin Access" "Path Traversal" "SQL Injection" "XSS Attempt" "Sensitive File" \
        "Scanner/Bot" "Heavy Encoding" "Malformed Request" "Rare Method" "Blocked Access" \
        "Rate Limited" "Failed Auth" "Shell Access" "API Error"
}

_orvantil() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}
    local name value prefix=
    # "=" usually breaks words, so "--status=4" arrives as "--status" "=" "4".
    if [[ $cur == --*=* ]]; then
        name=${cur%%=*} value=${cur#*=} prefix=$name=
    elif [[ $cur == = ]]; then
        name=$prev value=
    elif [[ $prev == = && $COMP_CWORD -ge 2 ]]; then
        name=${COMP_WORDS[COMP_CWORD-2]} value=$cur
    fi

    if [[ -n $name ]]; then
        if [[ $name == --input || $name == --log-format-file ]]; then
            compopt -o filenames 2>/dev/null
            COMPREPLY=($(compgen -f -P "$prefix" -- "$value"))
            return
        fi
        # Values are comma-separated: complete the last one. Its "!" goes in
        # as "\!", which interactive bash does not take for a history event.
        local item=${value##*,} head
        head=${value%"$item"}
        head=${head//\\!/!} head=${head//!/\\!}
        local bang=
        if [[ $item == \\!* ]]; then
            bang='\!' item=${item#\\!}
        elif [[ $item == !* ]]; then
            bang='\!' item=${item#!}
        fi
        if [[ $name == --annotation ]]; then
            # A label with a blank is quoted; one opened with a quote is closed.
            local label open=
            [[ $item == \'* ]] && open=\' item=${item#\'}
            COMPREPLY=()
            while IFS= read -r label; do
                [[ $label == "$item"* ]] || continue
                if [[ -n $open || $label == *' '* ]]; then
                    COMPREPLY+=("$prefix$head$bang'$label'")
                else
                    COMPREPLY+=("$prefix$head$bang$label")
                fi
            done < <(_orvantil_labels)
            return
        fi
        COMPREPLY=($(compgen -W "$(_orvantil_values "$name")" -P "$prefix$head$bang" -- "$item"))
        return
    fi

    case $cur in
        --*)
            COMPREPLY=($(compgen -W "--status= --ip= --method= --useragent= --url= \
                --timerange= --annotated= --annotation= --input= --log-format= \
                --log-format-file= --skip-invalid --export= --jsonl" -- "$cur"))
            [[ ${COMPREPLY[*]} == *= ]] && compopt -o nospace 2>/dev/null
            ;;
        -*)
            COMPREPLY=($(compgen -W "-i -e -f -v -h --status= --ip= --method= --useragent= \
                --url= --timerange= --annotated= --annotation= --input= --log-format= \
                --log-format-file= --skip-invalid --export= --jsonl" -- "$cur"))
            [[ ${COMPREPLY[*]} == *= ]] && compopt -o nospace 2>/dev/null
            ;;
        *)
            [[ $prev == -e ]] && return  # a new export name
            compopt -o filenames 2>/dev/null
            COMPREPLY=($(compgen -f -- "$cur"))
            ;;
    esac
}
complete -F _orvantil orvantil
