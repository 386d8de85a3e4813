# bash completion for orvantil(1): flags, filter names and their values, paths.
# Self-contained, so it works without the bash-completion package too.

_orvantil_values() {
    case $1 in
        --status) echo 200 204 301 302 304 400 401 403 404 405 429 500 502 503 504 ;;
        --method) echo GET POST PUT DELETE HEAD OPTIONS PATCH PROPFIND ATYPICAL ;;
        --annotated) echo true ;;
        --log-format) echo main combined ;;
    esac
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
        # Values are comma-separated: complete the last one, "!" kept.
        local item=${value##*,} head
        head=${value%"$item"}
        local bang=
        [[ $item == !* ]] && bang=! item=${item#!}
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
