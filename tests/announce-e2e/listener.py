# Listens on the accessibility bus as a screen reader does and prints, per event raised by the
# application, "type|role|name" as the source reads while the event is handled.
import sys
import gi
gi.require_version('Atspi', '2.0')
from gi.repository import Atspi

APPS = ('corvane', 'Corvane')


def heard(event):
    try:
        source = event.source
        app = source.get_application()
        if app is None or app.get_name() not in APPS:
            return
        if event.type.startswith('object:state-changed:showing') and not event.detail1:
            return
        try:
            role = source.get_role_name()
            name = source.get_name() or ''
        except Exception:
            role, name = 'gone', ''
        if event.type == 'object:announcement' and isinstance(event.any_data, str):
            name = event.any_data
        print('%s|%s|%s' % (event.type, role, name.replace('\n', ' ')), flush=True)
    except Exception as error:
        print('error|%s|' % error, flush=True)


listener = Atspi.EventListener.new(heard)
listener.register('object:state-changed:showing')
listener.register('object:announcement')
print('READY', flush=True)
Atspi.event_main()
