# Corvane terminal integration. Sourced by integration.zsh right after it sets CORVANE_HELPER,
# CORVANE_NOTEPAD and CORVANE_BRIDGE_DIRECTORY.
#
# Control-X Control-E at the prompt hands the command line to Corvane and puts the rewrite in its
# place; with no rewrite pending the keys do exactly what they did before. A command line that
# names a command-line coding assistant finds it through a folder of Corvane's own, put first on
# PATH for that command only, which starts the assistant with the notepad as its external editor.
# At each prompt the shell notes in the bridge folder that it waits at its prompt, and while a
# command runs that it does not: Corvane types the keys only into a shell that said so, or into an
# assistant started with the notepad.
#
# This runs inside the user's shell, whose options are in force while zsh reads this file, one
# command at a time; some of them change how zsh parses (SH_GLOB, KSH_GLOB, IGNORE_BRACES, aliases).
# The first two commands parse the same under every option. The first defines the one function
# that runs under the user's options, since it hands the keys to the user's own widget as if the
# keys were bound to it; the second reads this file again under zsh's own options without aliases
# (the functions defined there keep those options whenever they run) and ends this first reading.
# Nothing here prints.

'builtin' 'eval' 'if (( ! ${+_corvane_reading} )); then _corvane_rewrite() { builtin local REPLY=; _corvane_capture && builtin return 0; builtin zle -- "$REPLY" || builtin return; }; fi'
'builtin' 'emulate' '-R' 'zsh' '-o' 'no_aliases' '-c' 'if (( ! ${+_corvane_reading} )); then typeset -g _corvane_reading=1; builtin source -- ${(%):-%x}; unset _corvane_reading; builtin return 0; fi'

# State kept between prompts (all of it global, prefixed _corvane_):
#   _corvane_before      keymap -> what Control-X Control-E did there before we took the keys:
#                        "w:" and a widget, or "s:" and a string the keys typed (bindkey -s)
#   _corvane_assistants  command names of the coding assistants that get the notepad
#   _corvane_folder      the folder with one starter for each of them
#   _corvane_shell       the file that tells whether this shell waits at its prompt

() {
  emulate -L zsh
  [[ -o interactive && -n ${CORVANE_HELPER-} ]] || return 0

  # Takes Control-X Control-E in each keymap, recording what held it as the fall-back. Runs at
  # set-up and before every prompt, since plugin loaders may bind the keys after this file.
  _corvane_claim() {
    emulate -L zsh
    local -a keymaps=(main emacs viins vicmd) found words
    local keymap
    integer i
    # One fork for all four look-ups.
    found=("${(@f)$(for keymap in $keymaps; do bindkey -M $keymap '^X^E'; done 2>/dev/null)}")
    for (( i = 1; i <= $#keymaps; i++ )); do
      words=(${(z)found[i]})
      [[ $words[2] == _corvane_rewrite ]] && continue
      case $words[2] in
        ('"'*) _corvane_before[$keymaps[i]]="s:$words[2]" ;;
        (''|undefined-key) unset "_corvane_before[$keymaps[i]]" ;;
        (*) _corvane_before[$keymaps[i]]="w:$words[2]" ;;
      esac
      bindkey -M $keymaps[i] '^X^E' _corvane_rewrite
    done
    return 0
  }

  # Types a string that bindkey prints between double quotes, as the binding would have.
  _corvane_type() {
    emulate -L zsh
    zle -U -- "${(g:ce:)${(Q)1}}"
  }

  # What the keys did in this keymap before we took them. Status 1: REPLY names the widget to
  # run in their place. Without a binding of the pair, zsh ran the binding of Control-X alone and
  # read Control-E again, or, when Control-X began other bindings, took both keys as undefined.
  _corvane_before_keys() {
    emulate -L zsh
    local before=${_corvane_before[$KEYMAP]-}
    case $before in
      (w:*)
        REPLY=${before#w:}
        (( ${+widgets[$REPLY]} )) && return 1
        zle beep
        return 0 ;;
      (s:*)
        _corvane_type ${before#s:}
        return 0 ;;
    esac
    local -a alone longer
    alone=(${(z)"$(bindkey -M $KEYMAP '^X' 2>/dev/null)"})
    longer=(${(f)"$(bindkey -M $KEYMAP -p '^X' 2>/dev/null)"})
    longer=(${longer:#*_corvane_rewrite})
    case $alone[2] in
      ('"'*)
        zle -U $'\C-e'
        _corvane_type $alone[2]
        return 0 ;;
      (''|undefined-key)
        zle beep
        (( $#longer )) || zle -U $'\C-e'
        return 0 ;;
    esac
    zle -U $'\C-e'
    REPLY=$alone[2]
    (( ${+widgets[$REPLY]} )) && return 1
    return 0
  }

  # Status 0: done (the line replaced, left as it was, or the former keys replayed). Status 1: the
  # keys were the user's own; REPLY names the widget to run in their place.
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
      _corvane_before_keys
      return
    fi
    return 0
  }

  # Notes whether this shell waits at its prompt ("prompt") or runs a command ("busy").
  _corvane_state() {
    emulate -L zsh
    [[ -n $_corvane_shell ]] || return 0
    { print -rn -- $1 >| $_corvane_shell } 2>/dev/null && return 0
    # The bridge folder may not exist yet, or may have been removed since.
    zf_mkdir -p -m 700 -- ${_corvane_shell:h} 2>/dev/null
    { print -rn -- $1 >| $_corvane_shell } 2>/dev/null
    return 0
  }

  # Before a command line that names a coding assistant, the folder of starters comes first on
  # PATH; the next prompt takes it out again.
  _corvane_preexec() {
    emulate -L zsh
    _corvane_state busy
    local word
    for word in ${(z)3}; do
      if (( ${_corvane_assistants[(Ie)${(Q)word}]} )); then
        # Only when the assistant is there to be found after the starter.
        (( ${+commands[${(Q)word}]} )) && path=($_corvane_folder ${path:#${(b)_corvane_folder}})
        return 0
      fi
    done
    return 0
  }

  _corvane_precmd() {
    emulate -L zsh
    # Last among the hooks, so that a hook added after ours that binds the keys is seen at once.
    precmd_functions=(${precmd_functions:#_corvane_precmd} _corvane_precmd)
    (( ${path[(Ie)$_corvane_folder]} )) && path=(${path:#${(b)_corvane_folder}})
    _corvane_claim
    _corvane_state prompt
    return 0
  }

  _corvane_exit() {
    emulate -L zsh
    [[ -n $_corvane_shell ]] && zf_rm -f -- $_corvane_shell 2>/dev/null
    return 0
  }

  zmodload -i zsh/zleparameter 2>/dev/null
  zmodload -F zsh/files b:zf_mkdir b:zf_rm 2>/dev/null
  autoload -Uz add-zsh-hook

  typeset -g _corvane_folder=${CORVANE_NOTEPAD:h:h}/assistants
  typeset -ga _corvane_assistants=($_corvane_folder/*(N-.x:t))
  # Without the file builtins the shell cannot say where it is; Corvane then types nothing here.
  if (( ${+builtins[zf_rm]} && ${+builtins[zf_mkdir]} )) && [[ -n ${CORVANE_BRIDGE_DIRECTORY-} ]]; then
    typeset -g _corvane_shell=$CORVANE_BRIDGE_DIRECTORY/shells/$$
  else
    typeset -g _corvane_shell=
  fi
  # Sourcing .zshrc again keeps what was recorded: the keys are ours by then.
  (( ${+_corvane_before} )) || typeset -gA _corvane_before

  zle -N _corvane_rewrite
  _corvane_claim

  add-zsh-hook preexec _corvane_preexec
  add-zsh-hook precmd _corvane_precmd
  add-zsh-hook zshexit _corvane_exit
  return 0
}
