/* What the runtime asks of the objects that an outside sequencer host's
   library puts into a patcher that runs as one of its devices. The runtime
   registers none of these classes; without the host none of them exist.

   Plug interface (class "pluginterface"), kept in the patcher's extension
   under "##pluginterface##":
     attribute  plugcontext (long): 1 binds the parameter hub to the interface;
                2 leaves MIDI objects on the system ports; any other value makes
                them use the interface's ports (the system ports are then not opened)
     announcemidiin, announcemidiout    no arguments; the answer is not read
     midiinport, midioutport            no arguments -> the sysmidi_port the MIDI object uses
     automationoutput                   -> the automation output: "write" (1, 1,
                                           pointer to a 32-byte automation record)
                                           -> nonzero when the record was taken
     audiobuffer                        -> an object answering server_getschedtime
                                           (pointer to a double: the host's schedule time)

   Device (class "kfl_device" or "liveowner", or "kivtilde_plugdevice" in the
   audio plug-in host), kept under "##plugdevice##" and answered by the
   patcher's getplugdevice: begingesture; getlearningcolor (colour*, long*);
   contextmenu_items (index, count*, three item arrays); contextmenu_action
   (index, item); blob_changed; bankschanged; deviceselected; focus (index);
   typed getdevicestate -> state bits; typed getparameterstate (index) ->
   automation state; typed fileref_changed (longname, path).

   Remotes (class "live.remote~"), kept in the owner patcher's hashtab
   "_remote_hash": attribute lastindex (long); messages index (long; -1
   clears) and relink. */
#ifndef KIV_PLUGINTERFACE_H
#define KIV_PLUGINTERFACE_H

#define PLUGINTERFACE_OBEX_KEY "##pluginterface##"
#define PLUGDEVICE_OBEX_KEY "##plugdevice##"
#define PLUGREMOTE_HASH_KEY "_remote_hash"

/* Values of the plug interface's plugcontext attribute. */
#define PLUGCONTEXT_HUB 1
#define PLUGCONTEXT_SYSTEM_PORTS 2

/* Class names that tell the host kind. */
#define PLUGDEVICE_CLASS_DEVICE "kfl_device"
#define PLUGDEVICE_CLASS_OWNER "liveowner"
#define PLUGDEVICE_CLASS_PLUGHOST "kivtilde_plugdevice"
#define PLUGREMOTE_CLASS "live.remote~"

#endif
