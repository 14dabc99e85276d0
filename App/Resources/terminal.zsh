# Corvane terminal integration. Sourced by integration.zsh right after it sets CORVANE_HELPER,
# CORVANE_NOTEPAD and CORVANE_BRIDGE_DIRECTORY.
#
# Control-X Control-E at the prompt hands the command line to Corvane and puts the rewrite in its
# place; with no rewrite pending the keys do what they did before (edit-command-line by default).
# While a command-line coding assistant runs in the foreground, its external editor is the helper,
# which opens the user's own editor unless a rewrite is pending.
#
# This runs inside the user's shell: every function starts with `emulate -L zsh`, so that options
# such as KSH_ARRAYS, NO_UNSET or ERR_EXIT in the user's .zshrc change nothing here, and nothing
# is printed. The one exception is _corvane_rewrite, which hands the keys to the user's own widget
# under the user's options, as if the keys were bound to it.
#
# Corvane types both chords as one batch. With vi mode, a short KEYTIMEOUT and a binding of
# Control-X alone (as zsh-vi-mode makes), keys that reach the shell more than KEYTIMEOUT apart are
# read as two sequences; that is a limit of key sequences in zle.

# State kept between prompts (all of it global, prefixed _corvane_):
#   _corvane_before      keymap -> the widget that Control-X Control-E ran before we took it
#   _corvane_assistants  command names of the coding assistants whose editor we stand in for
#   _corvane_kept, _corvane_notepad   the user's VISUAL and EDITOR while an assistant runs

() {
  emulate -L zsh
  [[ -o interactive && -n ${CORVANE_HELPER-} ]] || return 0

  # Takes Control-X Control-E in each keymap, recording what held it as the fall-back. Runs at
  # set-up and before every prompt, since plugin loaders may bind the keys after this file.
  _corvane_claim() {
    emulate -L zsh
    local -a keymaps=(main emacs viins vicmd) found
    local widget
    integer i
    # One fork for all four look-ups.
    found=("${(@f)$(for widget in $keymaps; do bindkey -M $widget '^X^E'; done 2>/dev/null)}")
    for (( i = 1; i <= $#keymaps; i++ )); do
      widget=${${(z)found[i]}[2]}
      [[ $widget == _corvane_rewrite ]] && continue
      if [[ -n $widget && $widget != undefined-key ]] && (( ${+widgets[$widget]} )); then
        _corvane_before[$keymaps[i]]=$widget
      else
        unset "_corvane_before[$keymaps[i]]"
      fi
      bindkey -M $keymaps[i] '^X^E' _corvane_rewrite
    done
    return 0
  }

  # Status 0: done (the line replaced, or left as it was). Status 1: the keys were the user's own;
  # REPLY names the widget to run in their place.
  _corvane_capture() {
    emulate -L zsh
    local answer
    integer code=75
    # A helper that is gone (the application was removed) or cannot run counts as nothing pending.
    if [[ -f $CORVANE_HELPER && -x $CORVANE_HELPER ]]; then
      # Control-C ends the helper (the application then drops the draft) but not the command line.
      trap 'code=130' INT
      # The dot keeps trailing line feeds of the answer, which command substitution would drop.
      answer=$(print -rn -- "$BUFFER" | "$CORVANE_HELPER" --shell 2>/dev/null; code=$?; print -n .; exit $code)
      code=$?
    fi
    if (( code == 0 )); then
      BUFFER=${answer%.}
      CURSOR=${#BUFFER}
    elif (( code == 75 || code == 126 || code == 127 )); then
      REPLY=${_corvane_before[$KEYMAP]:-${_corvane_before[main]:-edit-command-line}}
      (( ${+widgets[$REPLY]} )) || REPLY=edit-command-line
      return 1
    fi
    return 0
  }

  # Not emulated on purpose (see above); every statement here holds under any option.
  _corvane_rewrite() {
    local REPLY=
    _corvane_capture && return 0
    zle -- "$REPLY" || return
  }

  # Before a command line whose command word (past variable assignments and precommand words) is a
  # coding assistant, point its editor at the helper; the next prompt puts the user's editor back.
  _corvane_preexec() {
    emulate -L zsh
    local word visual editor
    local -A assigned
    for word in ${(z)3}; do
      if [[ $word == (VISUAL|EDITOR)=* ]]; then
        assigned[${word%%=*}]=${(Q)word#*=}
        continue
      fi
      [[ $word == (*=*|-*|command|builtin|exec|noglob|nocorrect|nohup|time|env) ]] || break
    done
    word=${(Q)word}
    (( ${_corvane_assistants[(Ie)${word:t}]} )) || return 0

    # The editor the assistant would run without us: VISUAL, else EDITOR, each as the command
    # line sets it for itself, else as exported.
    local notepad="${(q)CORVANE_NOTEPAD} --editor"
    if (( ${+assigned[VISUAL]} )); then
      visual=$assigned[VISUAL]
    elif [[ ${(t)VISUAL} == *export* ]]; then
      visual=$VISUAL
    fi
    if (( ${+assigned[EDITOR]} )); then
      editor=$assigned[EDITOR]
    elif [[ ${(t)EDITOR} == *export* ]]; then
      editor=$EDITOR
    fi
    local own=${visual:-$editor}
    # A shell started inside an assistant inherits our editor: keep the user's one from before.
    [[ $own == $notepad ]] && own=${CORVANE_ORIGINAL_EDITOR-}
    typeset -ga _corvane_kept=("${(t)VISUAL}" "${VISUAL-}" "${(t)EDITOR}" "${EDITOR-}")
    typeset -g _corvane_notepad=$notepad
    export CORVANE_ORIGINAL_EDITOR=$own CORVANE_DRAFT_EDITOR=1 VISUAL=$notepad EDITOR=$notepad
    return 0
  }

  # $1: name, $2: its former type (empty when it was unset), $3: its former value. A variable the
  # user set again meanwhile stays as the user set it.
  _corvane_restore() {
    emulate -L zsh
    [[ ${(P)1-} == $_corvane_notepad ]] || return 0
    if [[ -z $2 ]]; then
      unset $1
    else
      typeset -g $1=$3
      [[ $2 == *export* ]] || typeset -g +x $1
    fi
    return 0
  }

  _corvane_precmd() {
    emulate -L zsh
    # Last among the hooks, so that a hook added after ours that binds the keys is seen at once.
    precmd_functions=(${precmd_functions:#_corvane_precmd} _corvane_precmd)
    _corvane_claim
    (( ${+_corvane_notepad} )) || return 0
    _corvane_restore VISUAL "$_corvane_kept[1]" "$_corvane_kept[2]"
    _corvane_restore EDITOR "$_corvane_kept[3]" "$_corvane_kept[4]"
    unset _corvane_notepad _corvane_kept CORVANE_DRAFT_EDITOR CORVANE_ORIGINAL_EDITOR
    return 0
  }

  zmodload -i zsh/zleparameter 2>/dev/null
  autoload -Uz add-zsh-hook

  typeset -ga _corvane_assistants=(claude)
  # Sourcing .zshrc again keeps what was recorded: the keys are ours by then.
  (( ${+_corvane_before} )) || typeset -gA _corvane_before

  if (( ! ${+widgets[edit-command-line]} )); then
    autoload -Uz edit-command-line
    zle -N edit-command-line
  fi
  zle -N _corvane_rewrite
  _corvane_claim

  add-zsh-hook preexec _corvane_preexec
  add-zsh-hook precmd _corvane_precmd
  return 0
}
