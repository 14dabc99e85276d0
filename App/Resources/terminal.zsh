# Corvane terminal integration. Sourced by integration.zsh right after it sets CORVANE_HELPER,
# CORVANE_NOTEPAD and CORVANE_BRIDGE_DIRECTORY.
#
# Control-X Control-E at the prompt hands the command line to Corvane and puts the rewrite in its
# place; with no rewrite pending the keys do what they did before (edit-command-line by default).
# While a command-line coding assistant runs in the foreground, its external editor is the helper,
# which opens the user's own editor unless a rewrite is pending.

[[ -o interactive && -n $CORVANE_HELPER ]] || return 0

zmodload -i zsh/zleparameter 2>/dev/null
autoload -Uz add-zsh-hook

# Command names (file names, without a folder) of the coding assistants whose editor we stand in for.
typeset -ga _corvane_assistants=(claude)

# What Control-X Control-E did before, per keymap; kept from the first sourcing so that sourcing
# .zshrc again does not record our own widget.
if (( ! ${+_corvane_before} )); then
  typeset -gA _corvane_before
  () {
    local keymap widget
    for keymap in main emacs viins vicmd; do
      widget=${${(z)"$(bindkey -M $keymap '^X^E' 2>/dev/null)"}[2]}
      if [[ -n $widget && $widget != (undefined-key|_corvane_rewrite) ]] && (( ${+widgets[$widget]} )); then
        _corvane_before[$keymap]=$widget
      fi
    done
  }
fi

if (( ! ${+widgets[edit-command-line]} )); then
  autoload -Uz edit-command-line
  zle -N edit-command-line
fi

_corvane_rewrite() {
  emulate -L zsh
  local answer
  integer code
  # The dot keeps trailing line feeds of the answer, which command substitution would drop.
  answer=$(print -rn -- "$BUFFER" | "$CORVANE_HELPER" --shell; code=$?; print -n .; exit $code)
  code=$?
  if (( code == 0 )); then
    BUFFER=${answer%.}
    CURSOR=${#BUFFER}
  elif (( code == 75 )); then
    # Nothing pending: the keys were the user's own.
    zle ${_corvane_before[$KEYMAP]:-${_corvane_before[main]:-edit-command-line}}
  fi
}
zle -N _corvane_rewrite
bindkey -M emacs '^X^E' _corvane_rewrite
bindkey -M viins '^X^E' _corvane_rewrite
bindkey -M vicmd '^X^E' _corvane_rewrite

# Before a command line whose command word (past variable assignments and precommand words) is a
# coding assistant, point its editor at the helper; the next prompt puts the user's editor back.
_corvane_preexec() {
  emulate -L zsh
  local word
  for word in ${(z)3}; do
    [[ $word == (*=*|-*|command|builtin|exec|noglob|nocorrect|nohup|time|env) ]] || break
  done
  word=${(Q)word}
  (( ${_corvane_assistants[(Ie)${word:t}]} )) || return 0

  local notepad="${(q)CORVANE_NOTEPAD} --editor"
  local own=${VISUAL:-$EDITOR}
  # A shell started inside an assistant inherits our editor: keep the user's one from before.
  [[ $own == $notepad ]] && own=$CORVANE_ORIGINAL_EDITOR
  typeset -ga _corvane_kept=("${(t)VISUAL}" "$VISUAL" "${(t)EDITOR}" "$EDITOR")
  typeset -g _corvane_notepad=$notepad
  export CORVANE_ORIGINAL_EDITOR=$own CORVANE_DRAFT_EDITOR=1 VISUAL=$notepad EDITOR=$notepad
}

_corvane_restore() {
  # $1: name, $2: its former type (empty when unset), $3: its former value.
  if [[ ${(P)1} == $_corvane_notepad ]]; then
    if [[ -z $2 ]]; then
      unset $1
    else
      typeset -g $1=$3
      [[ $2 == *export* ]] || typeset -g +x $1
    fi
  fi
}

_corvane_precmd() {
  (( ${+_corvane_notepad} )) || return 0
  # A variable the user set again meanwhile stays as the user set it.
  _corvane_restore VISUAL "${_corvane_kept[1]}" "${_corvane_kept[2]}"
  _corvane_restore EDITOR "${_corvane_kept[3]}" "${_corvane_kept[4]}"
  unset _corvane_notepad _corvane_kept CORVANE_DRAFT_EDITOR CORVANE_ORIGINAL_EDITOR
}

add-zsh-hook preexec _corvane_preexec
add-zsh-hook precmd _corvane_precmd
