/*
 * Builds the map from what people type to the names and titles they mean, and shares it between
 * threads as a read-only vocabulary. The built-in tables are normalized once; each load copies
 * that result, adds the pairs of the user's shorthand file and measures the longest key in words.
 * Readers take a shared pointer and may keep using it while a reload or an install puts another
 * vocabulary in place. A missing, unreadable or partly damaged shorthand file only means fewer
 * added pairs. The same file can be created with commented examples, which add nothing until the
 * user writes lines of their own.
 */
#include "core/library/search_words.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>

#include <exception>
#include <mutex>

#include "core/base/config.h"
#include "core/library/names.h"
#include "platform/native.h"

namespace search_words {

// Built-in vocabulary, written in search form (a few keys keep the punctuation people type;
// the merge normalizes them). Rows whose two sides are the same once normalized add nothing.

// clang-format off
// Nicknames, initials, short forms and other spellings of artists.
const std::array<Row, 288> ARTISTS = std::to_array<Row>({
    {"ac/dc", "ac dc"}, {"acdc", "ac dc"}, {"gnr", "guns n roses"},
    {"guns and roses", "guns n roses"}, {"guns n' roses", "guns n roses"},
    {"gunsnroses", "guns n roses"}, {"rhcp", "red hot chili peppers"},
    {"chili peppers", "red hot chili peppers"}, {"chilli peppers", "red hot chili peppers"},
    {"elo", "electric light orchestra"}, {"ccr", "creedence clearwater revival"},
    {"creedence", "creedence clearwater revival"}, {"bto", "bachman turner overdrive"},
    {"csny", "crosby stills nash and young"}, {"ewf", "earth wind and fire"},
    {"earth wind fire", "earth wind and fire"}, {"kc sunshine band", "kc and the sunshine band"},
    {"bsb", "backstreet boys"}, {"backstreet", "backstreet boys"},
    {"nkotb", "new kids on the block"}, {"new kids", "new kids on the block"}, {"r e m", "rem"},
    {"mj", "michael jackson"}, {"jacko", "michael jackson"}, {"jt", "justin timberlake"},
    {"jlo", "jennifer lopez"}, {"j lo", "jennifer lopez"}, {"tswift", "taylor swift"},
    {"t swift", "taylor swift"}, {"queen b", "beyonce"}, {"bey", "beyonce"}, {"gaga", "lady gaga"},
    {"elvis", "elvis presley"}, {"the king", "elvis presley"}, {"the boss", "bruce springsteen"},
    {"springsteen", "bruce springsteen"}, {"sinatra", "frank sinatra"},
    {"ol blue eyes", "frank sinatra"}, {"old blue eyes", "frank sinatra"},
    {"beatles", "the beatles"}, {"fab four", "the beatles"}, {"stones", "the rolling stones"},
    {"rolling stones", "the rolling stones"}, {"zeppelin", "led zeppelin"},
    {"led zep", "led zeppelin"}, {"floyd", "pink floyd"}, {"skynyrd", "lynyrd skynyrd"},
    {"leonard skinner", "lynyrd skynyrd"}, {"lynard skynard", "lynyrd skynyrd"},
    {"jbj", "jon bon jovi"}, {"bowie", "david bowie"}, {"whitney", "whitney houston"},
    {"mariah", "mariah carey"}, {"celine", "celine dion"}, {"madge", "madonna"},
    {"dolly", "dolly parton"}, {"reba", "reba mcentire"}, {"garth", "garth brooks"},
    {"shania", "shania twain"}, {"cash", "johnny cash"}, {"man in black", "johnny cash"},
    {"willie", "willie nelson"}, {"hank jr", "hank williams jr"}, {"bocephus", "hank williams jr"},
    {"patsy", "patsy cline"}, {"loretta", "loretta lynn"}, {"tammy", "tammy wynette"},
    {"merle", "merle haggard"}, {"waylon", "waylon jennings"}, {"blake", "blake shelton"},
    {"carrie", "carrie underwood"}, {"miranda", "miranda lambert"}, {"kelly", "kelly clarkson"},
    {"britney", "britney spears"}, {"xtina", "christina aguilera"},
    {"christina", "christina aguilera"}, {"p!nk", "pink"}, {"ke$ha", "kesha"},
    {"bruno", "bruno mars"}, {"sheeran", "ed sheeran"}, {"weeknd", "the weeknd"},
    {"the weekend", "the weeknd"}, {"biebs", "justin bieber"}, {"bieber", "justin bieber"},
    {"riri", "rihanna"}, {"nicki", "nicki minaj"}, {"slim shady", "eminem"},
    {"marshall mathers", "eminem"}, {"snoop", "snoop dogg"}, {"snoop dog", "snoop dogg"},
    {"tupac", "2pac"}, {"biggie", "the notorious b i g"}, {"biggie smalls", "the notorious b i g"},
    {"notorious big", "the notorious b i g"}, {"diddy", "puff daddy"}, {"p diddy", "puff daddy"},
    {"dre", "dr dre"}, {"jayz", "jay z"}, {"hova", "jay z"}, {"kanye", "kanye west"},
    {"weird al", "weird al yankovic"}, {"al yankovic", "weird al yankovic"},
    {"meatloaf", "meat loaf"}, {"killers", "the killers"},
    {"petty", "tom petty and the heartbreakers"}, {"tom petty", "tom petty and the heartbreakers"},
    {"huey lewis", "huey lewis and the news"}, {"hall and oates", "daryl hall and john oates"},
    {"hall & oates", "daryl hall and john oates"}, {"s&g", "simon and garfunkel"},
    {"seger", "bob seger"}, {"def lep", "def leppard"}, {"def leopard", "def leppard"},
    {"motley", "motley crue"}, {"ozzy", "ozzy osbourne"}, {"sabbath", "black sabbath"},
    {"maiden", "iron maiden"}, {"priest", "judas priest"}, {"zztop", "zz top"},
    {"beegees", "bee gees"}, {"carpenters", "the carpenters"}, {"fleetwood", "fleetwood mac"},
    {"stevie", "stevie wonder"}, {"aretha", "aretha franklin"},
    {"queen of soul", "aretha franklin"}, {"tina", "tina turner"},
    {"ike and tina", "ike and tina turner"}, {"supremes", "the supremes"},
    {"temptations", "the temptations"}, {"four tops", "the four tops"},
    {"jackson 5", "the jackson 5"}, {"jackson five", "the jackson 5"}, {"j5", "the jackson 5"},
    {"smokey", "smokey robinson"}, {"lionel", "lionel richie"}, {"joel", "billy joel"},
    {"elton", "elton john"}, {"freddie mercury", "queen"}, {"bono", "u2"}, {"police", "the police"},
    {"duran", "duran duran"}, {"tff", "tears for fears"},
    {"omd", "orchestral manoeuvres in the dark"}, {"fgth", "frankie goes to hollywood"},
    {"ebtg", "everything but the girl"}, {"cure", "the cure"}, {"depeche", "depeche mode"},
    {"stp", "stone temple pilots"}, {"aic", "alice in chains"}, {"foos", "foo fighters"},
    {"foo", "foo fighters"}, {"greenday", "green day"}, {"blink", "blink 182"},
    {"blink182", "blink 182"}, {"mcr", "my chemical romance"}, {"fob", "fall out boy"},
    {"patd", "panic at the disco"}, {"panic", "panic at the disco"},
    {"21 pilots", "twenty one pilots"}, {"1d", "one direction"}, {"5sos", "5 seconds of summer"},
    {"n sync", "nsync"}, {"*nsync", "nsync"}, {"spice", "spice girls"},
    {"arianna grande", "ariana grande"}, {"ari", "ariana grande"}, {"billie", "billie eilish"},
    {"olivia", "olivia rodrigo"}, {"miley", "miley cyrus"}, {"katy", "katy perry"},
    {"katie perry", "katy perry"}, {"avril", "avril lavigne"}, {"alanis", "alanis morissette"},
    {"sheryl", "sheryl crow"}, {"gwen", "gwen stefani"}, {"lady a", "lady antebellum"},
    {"flg", "florida georgia line"}, {"zbb", "zac brown band"}, {"zac brown", "zac brown band"},
    {"zach brown band", "zac brown band"}, {"mcgraw", "tim mcgraw"}, {"chesney", "kenny chesney"},
    {"dixie chicks", "the chicks"}, {"strait", "george strait"}, {"king george", "george strait"},
    {"wallen", "morgan wallen"}, {"stapleton", "chris stapleton"}, {"band perry", "the band perry"},
    {"rascal flats", "rascal flatts"}, {"lbt", "little big town"}, {"aldean", "jason aldean"},
    {"tritt", "travis tritt"}, {"trisha", "trisha yearwood"}, {"martina", "martina mcbride"},
    {"leann", "leann rimes"}, {"leanne rimes", "leann rimes"}, {"jo dee", "jo dee messina"},
    {"gretchen", "gretchen wilson"}, {"manilow", "barry manilow"}, {"dino", "dean martin"},
    {"darin", "bobby darin"}, {"nat cole", "nat king cole"}, {"bing", "bing crosby"},
    {"buble", "michael buble"}, {"groban", "josh groban"}, {"bocelli", "andrea bocelli"},
    {"streisand", "barbra streisand"}, {"barbara streisand", "barbra streisand"},
    {"cyndi", "cyndi lauper"}, {"cindy lauper", "cyndi lauper"}, {"benatar", "pat benatar"},
    {"joan jett", "joan jett and the blackhearts"}, {"braxton", "toni braxton"},
    {"salt and pepa", "salt n pepa"}, {"hammer", "mc hammer"}, {"sir mixalot", "sir mix a lot"},
    {"beasties", "beastie boys"}, {"rundmc", "run dmc"}, {"bep", "black eyed peas"},
    {"mr worldwide", "pitbull"}, {"neyo", "ne yo"}, {"alicia", "alicia keys"},
    {"lauryn", "lauryn hill"}, {"fugees", "the fugees"}, {"boys 2 men", "boyz ii men"},
    {"boyz 2 men", "boyz ii men"}, {"all for one", "all 4 one"}, {"kci jojo", "k ci and jojo"},
    {"bbd", "bell biv devoe"}, {"destiny child", "destinys child"}, {"matchbox", "matchbox twenty"},
    {"matchbox 20", "matchbox twenty"}, {"three doors down", "3 doors down"},
    {"googoo dolls", "goo goo dolls"}, {"hootie", "hootie and the blowfish"},
    {"verve", "the verve"}, {"white stripes", "the white stripes"}, {"strokes", "the strokes"},
    {"kol", "kings of leon"}, {"lumineers", "the lumineers"}, {"mumford", "mumford and sons"},
    {"mumford & sons", "mumford and sons"}, {"omam", "of monsters and men"},
    {"wtm", "walk the moon"}, {"proclaimers", "the proclaimers"},
    {"dexys", "dexys midnight runners"}, {"dexy's", "dexys midnight runners"},
    {"sly stone", "sly and the family stone"}, {"wham!", "wham"}, {"b52s", "the b 52s"},
    {"b 52s", "the b 52s"}, {"gogos", "the go gos"}, {"go gos", "the go gos"},
    {"bangles", "the bangles"}, {"pretenders", "the pretenders"}, {"the eagles", "eagles"},
    {"reo", "reo speedwagon"}, {"vh", "van halen"}, {"dlr", "david lee roth"},
    {"white snake", "whitesnake"}, {"brian adams", "bryan adams"}, {"astley", "rick astley"},
    {"john cougar", "john mellencamp"}, {"cougar", "john mellencamp"},
    {"mellencamp", "john mellencamp"}, {"doors", "the doors"}, {"hendrix", "jimi hendrix"},
    {"janis", "janis joplin"}, {"yusuf", "cat stevens"}, {"dylan", "bob dylan"},
    {"van the man", "van morrison"}, {"kinks", "the kinks"}, {"monkees", "the monkees"},
    {"beach boys", "the beach boys"}, {"mamas and papas", "the mamas and the papas"},
    {"four seasons", "the four seasons"}, {"valli", "frankie valli"},
    {"righteous brothers", "the righteous brothers"}, {"everly brothers", "the everly brothers"},
    {"jerry lee", "jerry lee lewis"}, {"orbison", "roy orbison"}, {"satchmo", "louis armstrong"},
    {"billie holliday", "billie holiday"}, {"lady day", "billie holiday"},
    {"bob marley", "bob marley and the wailers"}, {"marley", "bob marley and the wailers"},
    {"estefan", "gloria estefan"}, {"enrique", "enrique iglesias"},
});

// Initials, remembered fragments and common wrong titles of songs.
const std::array<Row, 214> SONGS = std::to_array<Row>({
    {"bohemian", "bohemian rhapsody"}, {"scaramouche", "bohemian rhapsody"},
    {"is this the real life", "bohemian rhapsody"}, {"dsb", "dont stop believin"},
    {"dont stop believing", "dont stop believin"}, {"streetlight people", "dont stop believin"},
    {"small town girl", "dont stop believin"}, {"bah bah bah", "sweet caroline"},
    {"so good so good", "sweet caroline"}, {"filp", "friends in low places"},
    {"low places", "friends in low places"}, {"iws", "i will survive"},
    {"first i was afraid", "i will survive"}, {"loap", "livin on a prayer"},
    {"living on a prayer", "livin on a prayer"}, {"halfway there", "livin on a prayer"},
    {"teoth", "total eclipse of the heart"},
    {"turn around bright eyes", "total eclipse of the heart"},
    {"iwdws", "i wanna dance with somebody"},
    {"dance with somebody", "i wanna dance with somebody"},
    {"coming out of my cage", "mr brightside"}, {"gonna be the day", "wonderwall"},
    {"such a lovely place", "hotel california"}, {"sha", "sweet home alabama"},
    {"sing us a song", "piano man"}, {"sock it to me", "respect"}, {"mhwgo", "my heart will go on"},
    {"titanic song", "my heart will go on"}, {"near far wherever you are", "my heart will go on"},
    {"iwalu", "i will always love you"}, {"summer of sixty nine", "summer of 69"},
    {"gjwthf", "girls just want to have fun"},
    {"girls just wanna have fun", "girls just want to have fun"}, {"nine to five", "9 to 5"},
    {"iits", "islands in the stream"}, {"know when to hold em", "the gambler"},
    {"folsom", "folsom prison blues"}, {"walking after midnight", "walkin after midnight"},
    {"sbym", "stand by your man"}, {"lets go girls", "man i feel like a woman"},
    {"rock me mama", "wagon wheel"}, {"y m c a", "ymca"}, {"ritd", "rolling in the deep"},
    {"dont believe me just watch", "uptown funk"},
    {"oh baby baby", "baby one more time"}, {"hit me baby", "baby one more time"},
    {"iwitw", "i want it that way"}, {"zigazig ah", "wannabe"}, {"tell you what i want", "wannabe"},
    {"watc", "we are the champions"}, {"wwry", "we will rock you"},
    {"aobtd", "another one bites the dust"}, {"scom", "sweet child o mine"},
    {"sweet child of mine", "sweet child o mine"}, {"sweet child", "sweet child o mine"},
    {"wttj", "welcome to the jungle"}, {"ysmanl", "you shook me all night long"},
    {"shook me all night long", "you shook me all night long"}, {"slts", "smells like teen spirit"},
    {"teen spirit", "smells like teen spirit"}, {"dlbia", "dont look back in anger"},
    {"stiutk", "somebody that i used to know"}, {"frozen song", "let it go"},
    {"awnw", "a whole new world"}, {"cyfllt", "can you feel the love tonight"},
    {"oh my love my darling", "unchained melody"}, {"ghost song", "unchained melody"},
    {"time of my life", "ive had the time of my life"}, {"bitusa", "born in the usa"},
    {"little ditty", "jack and diane"}, {"bless the rains", "africa"},
    {"rains down in africa", "africa"}, {"eott", "eye of the tiger"},
    {"final countdown", "the final countdown"}, {"living la vida loca", "livin la vida loca"},
    {"la vida loca", "livin la vida loca"}, {"mambo number 5", "mambo no 5"},
    {"mambo number five", "mambo no 5"}, {"hey yeah yeah", "whats up"},
    {"whats going on", "whats up"}, {"you ought to know", "you oughta know"},
    {"skater boy", "sk8er boi"}, {"sk8er boy", "sk8er boi"},
    {"since you been gone", "since u been gone"},
    {"single ladies", "single ladies put a ring on it"},
    {"put a ring on it", "single ladies put a ring on it"}, {"ella ella", "umbrella"},
    {"pitusa", "party in the usa"}, {"rah rah ah ah ah", "bad romance"},
    {"sfttr", "set fire to the rain"}, {"romeo take me somewhere", "love story"},
    {"ybwm", "you belong with me"}, {"starbucks lovers", "blank space"},
    {"long list of ex lovers", "blank space"}, {"drivers licence", "drivers license"},
    {"satisfaction", "i cant get no satisfaction"},
    {"cant get no satisfaction", "i cant get no satisfaction"}, {"stairway", "stairway to heaven"},
    {"freebird", "free bird"}, {"bathroom on the right", "bad moon rising"},
    {"rolling on the river", "proud mary"}, {"hyestr", "have you ever seen the rain"},
    {"beg", "brown eyed girl"}, {"billy jean", "billie jean"},
    {"aint no mountain", "aint no mountain high enough"}, {"natural woman", "a natural woman"},
    {"wlgtdwi", "whats love got to do with it"}, {"simply the best", "the best"},
    {"grapevine", "i heard it through the grapevine"},
    {"dock of the bay", "sittin on the dock of the bay"}, {"ain't no sunshine", "aint no sunshine"},
    {"ebony ivory", "ebony and ivory"}, {"youre my hero", "wind beneath my wings"},
    {"fmttm", "fly me to the moon"}, {"that's amore", "thats amore"},
    {"wonderful world", "what a wonderful world"},
    {"want to miss a thing", "i dont want to miss a thing"},
    {"i need a hero", "holding out for a hero"}, {"raining men", "its raining men"},
    {"jessie's girl", "jessies girl"}, {"hmwybs", "hit me with your best shot"},
    {"shot through the heart", "you give love a bad name"}, {"psosom", "pour some sugar on me"},
    {"carry on my wayward son", "carry on wayward son"},
    {"rock and roll all night", "rock and roll all nite"}, {"500 miles", "im gonna be 500 miles"},
    {"five hundred miles", "im gonna be 500 miles"}, {"coe", "come on eileen"},
    {"wmubygg", "wake me up before you go go"}, {"aiwfciy", "all i want for christmas is you"},
    {"all i want for christmas", "all i want for christmas is you"},
    {"country roads", "take me home country roads"}, {"achy breaky", "achy breaky heart"},
    {"boot scooting boogie", "boot scootin boogie"}, {"fishing in the dark", "fishin in the dark"},
    {"jttw", "jesus take the wheel"},
    {"devil went down to georgia", "the devil went down to georgia"},
    {"your cheating heart", "your cheatin heart"}, {"hey good looking", "hey good lookin"},
    {"oom papa mow mow", "elvira"}, {"wise men say", "cant help falling in love"},
    {"falling in love with you", "cant help falling in love"}, {"johnny be good", "johnny b goode"},
    {"pretty woman", "oh pretty woman"}, {"htd", "hey there delilah"},
    {"all the other kids", "pumped up kicks"}, {"sugar were goin down", "sugar were going down"},
    {"black parade", "welcome to the black parade"}, {"atst", "all the small things"},
    {"bobd", "boulevard of broken dreams"},
    {"time of your life", "good riddance time of your life"}, {"doo doo doo", "semi charmed life"},
    {"bittersweet symphony", "bitter sweet symphony"}, {"lmr", "losing my religion"},
    {"backstreets back", "everybody backstreets back"}, {"wmyb", "what makes you beautiful"},
    {"cstf", "cant stop the feeling"}, {"clap along", "happy"}, {"otr", "old town road"},
    {"horses in the back", "old town road"}, {"mom's spaghetti", "lose yourself"},
    {"real slim shady", "the real slim shady"}, {"concrete jungle", "empire state of mind"},
    {"cant touch this", "u cant touch this"}, {"i like big butts", "baby got back"},
    {"getting jiggy with it", "gettin jiggy wit it"},
    {"like a polaroid picture", "hey ya"}, {"apple bottom jeans", "low"},
    {"gonna be a good night", "i gotta feeling"},
    {"everyday im shufflin", "party rock anthem"}, {"im a barbie girl", "barbie girl"},
    {"da ba dee", "blue da ba dee"}, {"im blue", "blue da ba dee"},
    {"i get knocked down", "tubthumping"}, {"wltdo", "who let the dogs out"},
    {"cotton eyed joe", "cotton eye joe"}, {"dance you can jive", "dancing queen"},
    {"mama mia", "mamma mia"}, {"staying alive", "stayin alive"},
    {"greased lightning", "greased lightnin"}, {"tell me more", "summer nights"},
    {"the one that i want", "youre the one that i want"}, {"ytotiw", "youre the one that i want"},
    {"voulez vous coucher avec moi", "lady marmalade"}, {"burn baby burn", "disco inferno"},
    {"ba dee ya", "september"}, {"do you remember", "september"},
    {"everybody was kung fu fighting", "kung fu fighting"},
    {"what a feeling", "flashdance what a feeling"}, {"who you gonna call", "ghostbusters"},
    {"highway to the danger zone", "danger zone"}, {"dyfam", "dont you forget about me"},
    {"hold me closer tony danza", "tiny dancer"}, {"benny and the jets", "bennie and the jets"},
    {"wdstf", "we didnt start the fire"}, {"her name was lola", "copacabana"},
    {"botw", "bridge over troubled water"},
    {"hello darkness my old friend", "the sound of silence"},
    {"sound of silence", "the sound of silence"}, {"sounds of silence", "the sound of silence"},
    {"call me al", "you can call me al"}, {"i'm a believer", "im a believer"},
    {"tennesee whiskey", "tennessee whiskey"}, {"nothing compares", "nothing compares 2 u"},
    {"nothing compares to you", "nothing compares 2 u"}, {"purple rain purple rain", "purple rain"},
    {"take my breath", "take my breath away"}, {"rhinestone", "rhinestone cowboy"},
    {"like a cowboy", "rhinestone cowboy"}, {"islands", "islands in the stream"},
    {"jackson and diane", "jack and diane"}, {"whenever wherever", "whenever wherever"},
    {"sweet dreams", "sweet dreams are made of this"},
    {"dreams are made of these", "sweet dreams are made of this"},
});

// Common misspellings, texting spellings and split or joined words.
const std::array<Row, 258> MISSPELLINGS = std::to_array<Row>({
    {"beyonse", "beyonce"}, {"beyounce", "beyonce"}, {"rhianna", "rihanna"}, {"rihana", "rihanna"},
    {"brittany", "britney"}, {"britany", "britney"}, {"brittney", "britney"},
    {"cristina", "christina"}, {"aguilara", "aguilera"}, {"shakera", "shakira"},
    {"eminen", "eminem"}, {"emenem", "eminem"}, {"carrey", "carey"}, {"whitny", "whitney"},
    {"huston", "houston"}, {"celene", "celine"}, {"madona", "madonna"}, {"micheal", "michael"},
    {"michal", "michael"}, {"jakson", "jackson"}, {"jackon", "jackson"}, {"elivs", "elvis"},
    {"presly", "presley"}, {"pressley", "presley"}, {"sinatara", "sinatra"}, {"beetles", "beatles"},
    {"beatels", "beatles"}, {"zepplin", "zeppelin"}, {"zeplin", "zeppelin"}, {"lynard", "lynyrd"},
    {"skynard", "skynyrd"}, {"lepard", "leppard"}, {"metalica", "metallica"},
    {"nirvanna", "nirvana"}, {"areosmith", "aerosmith"}, {"arosmith", "aerosmith"},
    {"fleatwood", "fleetwood"}, {"journy", "journey"}, {"springstein", "springsteen"},
    {"springsten", "springsteen"}, {"mellancamp", "mellencamp"}, {"bonjovi", "bon jovi"},
    {"tayler", "taylor"}, {"swfit", "swift"}, {"sheeren", "sheeran"}, {"sheerin", "sheeran"},
    {"arianna", "ariana"}, {"eillish", "eilish"}, {"ellish", "eilish"}, {"beiber", "bieber"},
    {"lovatto", "lovato"}, {"cirus", "cyrus"}, {"shanaia", "shania"}, {"twaine", "twain"},
    {"mcintyre", "mcentire"}, {"mcintire", "mcentire"}, {"partin", "parton"}, {"hagard", "haggard"},
    {"jenings", "jennings"}, {"stapelton", "stapleton"}, {"aldien", "aldean"},
    {"chesny", "chesney"}, {"macgraw", "mcgraw"}, {"clarkston", "clarkson"},
    {"franklyn", "franklin"}, {"marly", "marley"}, {"hendricks", "hendrix"},
    {"morison", "morrison"}, {"lenon", "lennon"}, {"mcartney", "mccartney"},
    {"maccartney", "mccartney"}, {"orbisson", "orbison"}, {"manilo", "manilow"},
    {"striesand", "streisand"}, {"minelli", "minnelli"}, {"bublay", "buble"},
    {"bochelli", "bocelli"}, {"armstong", "armstrong"}, {"benetar", "benatar"}, {"ozzie", "ozzy"},
    {"osborne", "osbourne"}, {"sabath", "sabbath"}, {"hallen", "halen"}, {"scorpians", "scorpions"},
    {"credence", "creedence"}, {"creedance", "creedence"}, {"segar", "seger"}, {"stix", "styx"},
    {"speedwagen", "speedwagon"}, {"speed wagon", "speedwagon"}, {"foriegner", "foreigner"},
    {"rhapsodie", "rhapsody"}, {"rapsody", "rhapsody"}, {"bohemien", "bohemian"},
    {"bohemain", "bohemian"}, {"halleluja", "hallelujah"}, {"hallelujia", "hallelujah"},
    {"beautifull", "beautiful"}, {"beatiful", "beautiful"}, {"beutiful", "beautiful"},
    {"beleive", "believe"}, {"belive", "believe"}, {"recieve", "receive"}, {"freind", "friend"},
    {"freinds", "friends"}, {"wierd", "weird"}, {"tonite", "tonight"}, {"tonigth", "tonight"},
    {"2night", "tonight"}, {"nite", "night"}, {"lite", "light"}, {"thru", "through"},
    {"definately", "definitely"}, {"4ever", "forever"}, {"b4", "before"}, {"gr8", "great"},
    {"pls", "please"}, {"plz", "please"}, {"ppl", "people"}, {"gurl", "girl"}, {"gurls", "girls"},
    {"boi", "boy"}, {"wat", "what"}, {"wats", "whats"}, {"wit", "with"}, {"dem", "them"},
    {"dis", "this"}, {"dat", "that"}, {"kno", "know"}, {"sombody", "somebody"},
    {"everbody", "everybody"}, {"everthing", "everything"}, {"togther", "together"},
    {"tommorow", "tomorrow"}, {"tomorow", "tomorrow"}, {"yesturday", "yesterday"},
    {"rythm", "rhythm"}, {"rhythym", "rhythm"}, {"christmass", "christmas"},
    {"chrismas", "christmas"}, {"rudolf", "rudolph"}, {"raindeer", "reindeer"},
    {"jingel", "jingle"}, {"heven", "heaven"}, {"heavan", "heaven"}, {"hiway", "highway"},
    {"stareway", "stairway"}, {"califonia", "california"}, {"californa", "california"},
    {"alabamma", "alabama"}, {"tennesee", "tennessee"}, {"tenessee", "tennessee"},
    {"missisippi", "mississippi"}, {"gorgia", "georgia"}, {"wiskey", "whiskey"},
    {"tekila", "tequila"}, {"margaritavile", "margaritaville"}, {"champaign", "champagne"},
    {"wonder wall", "wonderwall"}, {"wonderfull", "wonderful"}, {"thunder struck", "thunderstruck"},
    {"bouleverd", "boulevard"}, {"boulavard", "boulevard"}, {"miror", "mirror"},
    {"paradice", "paradise"}, {"servive", "survive"}, {"survivior", "survivor"},
    {"dansing", "dancing"}, {"danceing", "dancing"}, {"somwhere", "somewhere"},
    {"rainbo", "rainbow"}, {"lullabye", "lullaby"}, {"lulaby", "lullaby"}, {"memorys", "memories"},
    {"cemetary", "cemetery"}, {"jail house", "jailhouse"}, {"suspicous", "suspicious"},
    {"desparado", "desperado"}, {"lonley", "lonely"}, {"lonly", "lonely"}, {"loosing", "losing"},
    {"chaseing", "chasing"}, {"religon", "religion"}, {"colour", "color"},
    {"favourite", "favorite"}, {"seperate", "separate"}, {"millionare", "millionaire"},
    {"gitar", "guitar"}, {"guiter", "guitar"}, {"amazeing", "amazing"}, {"accoustic", "acoustic"},
    {"acustic", "acoustic"}, {"karoke", "karaoke"}, {"kareoke", "karaoke"}, {"karioke", "karaoke"},
    {"instramental", "instrumental"}, {"verison", "version"}, {"lirics", "lyrics"},
    {"accapella", "acapella"}, {"a capella", "acapella"}, {"medly", "medley"}, {"boogy", "boogie"},
    {"babey", "baby"}, {"shugar", "sugar"}, {"hunny", "honey"}, {"majic", "magic"},
    {"mistery", "mystery"}, {"jolean", "jolene"}, {"joleen", "jolene"}, {"delila", "delilah"},
    {"cecelia", "cecilia"}, {"roseanna", "rosanna"}, {"laila", "layla"}, {"roxane", "roxanne"},
    {"macarana", "macarena"}, {"despasito", "despacito"}, {"chikitita", "chiquitita"},
    {"copacobana", "copacabana"}, {"pinacolada", "pina colada"}, {"cheesburger", "cheeseburger"},
    {"bright side", "brightside"}, {"umbrela", "umbrella"}, {"diamands", "diamonds"},
    {"firwork", "firework"}, {"watermellon", "watermelon"}, {"havanna", "havana"},
    {"shalow", "shallow"}, {"sky fall", "skyfall"}, {"some one", "someone"},
    {"good bye", "goodbye"}, {"huricane", "hurricane"}, {"thriler", "thriller"},
    {"dangerus", "dangerous"}, {"rember", "remember"}, {"remeber", "remember"},
    {"febuary", "february"}, {"wensday", "wednesday"}, {"saterday", "saturday"},
    {"calender", "calendar"}, {"truely", "truly"}, {"realy", "really"}, {"finaly", "finally"},
    {"eclispe", "eclipse"}, {"midnite", "midnight"}, {"immagine", "imagine"}, {"rockit", "rocket"},
    {"restaraunt", "restaurant"}, {"resturant", "restaurant"}, {"symphany", "symphony"},
    {"wayword", "wayward"}, {"diffrent", "different"}, {"begining", "beginning"},
    {"buisness", "business"}, {"kaleidescope", "kaleidoscope"}, {"strawbery", "strawberry"},
    {"elenor", "eleanor"}, {"michele", "michelle"}, {"yelow", "yellow"},
});

// Pairs used both ways.
const std::array<Row, 60> SAME_AS = std::to_array<Row>({
    {"and", "n"},           {"and", "&"},           {"you", "u"},
    {"you", "ya"},          {"your", "ur"},         {"youre", "ur"},
    {"love", "luv"},        {"the", "da"},          {"the", "tha"},
    {"to", "2"},            {"too", "2"},           {"two", "2"},
    {"for", "4"},           {"four", "4"},          {"one", "1"},
    {"three", "3"},         {"five", "5"},          {"six", "6"},
    {"seven", "7"},         {"eight", "8"},         {"nine", "9"},
    {"ten", "10"},          {"ninety nine", "99"},  {"be", "b"},
    {"see", "c"},           {"are", "r"},           {"why", "y"},
    {"okay", "ok"},         {"because", "cause"},   {"because", "cuz"},
    {"because", "coz"},     {"little", "lil"},      {"going to", "gonna"},
    {"want to", "wanna"},   {"got to", "gotta"},    {"kind of", "kinda"},
    {"give me", "gimme"},   {"let me", "lemme"},    {"dont", "do not"},
    {"cant", "can not"},    {"wont", "will not"},   {"im", "i am"},
    {"ive", "i have"},      {"ill", "i will"},      {"id", "i would"},
    {"doctor", "dr"},       {"mister", "mr"},       {"missus", "mrs"},
    {"saint", "st"},        {"street", "st"},       {"o", "of"},
    {"o", "oh"},            {"ii", "2"},            {"iii", "3"},
    {"iv", "4"},            {"boyz", "boys"},       {"girlz", "girls"},
    {"christmas", "xmas"},  {"rock n roll", "rock and roll"}, {"rock n roll", "rocknroll"},
});

// The query cutter normalizes these into a set and looks up one typed word at a time, so an entry
// of several words would never match. The stated size has to follow the list: too small does not
// compile, too large leaves null pointers at the end.
const std::array<const char*, 22> OPTIONAL = {
    "a", "an", "by", "cdg", "feat", "featuring", "ft", "hd", "instrumental", "karaoke", "lyrics",
    "mp3", "mp4", "of", "official", "sc", "song", "the", "version", "video", "with", "zip",
};
// clang-format on

namespace {

// Strict UTF-8 check (no overlong forms, no surrogates, nothing above U+10FFFF).
bool valid_utf8(const char* p, qsizetype n) {
    // Bytes are compared as unsigned values. Where char is signed, a byte such as 0xC3 would be
    // negative and would pass the ASCII test below.
    const auto* s = reinterpret_cast<const unsigned char*>(p);
    qsizetype i = 0;
    while (i < n) {
        const unsigned char c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        int more = 0;
        unsigned lo = 0x80, hi = 0xBF;  // allowed range of the second byte
        // Two-byte forms begin at 0xC2, because 0xC0 and 0xC1 could only spell characters that
        // already fit in one byte. A continuation byte in the lead position, 0x80 to 0xBF, matches
        // no branch either and ends in the refusal below.
        if (c >= 0xC2 && c <= 0xDF) {
            more = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            more = 2;
            // After 0xE0 a second byte below 0xA0 would spell a value under U+0800, which belongs
            // in two bytes. E0 A0 80 is U+0800, the first value accepted here.
            if (c == 0xE0) lo = 0xA0;
            // ED 9F BF is U+D7FF, the last character before the surrogates; ED A0 80 would already
            // be U+D800, so the range ends at 0x9F.
            if (c == 0xED) hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            more = 3;
            // F0 90 80 80 is U+10000, the smallest value that needs four bytes; a lower second
            // byte would be an overlong form.
            if (c == 0xF0) lo = 0x90;
            // F4 8F BF BF is U+10FFFF, the end of Unicode, so a second byte of 0x90 or more is out
            // of range.
            if (c == 0xF4) hi = 0x8F;
        } else {
            return false;
        }
        // n - i counts the lead byte too, so it must be larger than the number of bytes that
        // follow. A lone 0xC3 at the end gives 1 <= 1 and fails. This has to come before the next
        // line, which reads s[i + 1].
        if (n - i <= more) return false;
        if (s[i + 1] < lo || s[i + 1] > hi) return false;
        // Only the second byte has a narrowed range. The third and fourth, where the form has
        // them, may be any continuation byte.
        for (int k = 2; k <= more; ++k)
            if (s[i + k] < 0x80 || s[i + k] > 0xBF) return false;
        i += more + 1;
    }
    // Empty input arrives here without entering the loop and counts as valid, so a blank line does
    // not stop read_shorthand() as undecodable text would.
    return true;
}

// Reads at most `limit` bytes of a regular file. `cut` is set when the file was not read to its
// end (too big, or a read error part-way): the text after the last line end is then unsafe.
QByteArray read_head(const QString& path, qint64 limit, bool& cut) {
    // Set before the early returns, so that a missing file, a folder or a failed open reads like
    // an empty file that was read to its end.
    cut = false;
    const QFileInfo info(path);
    if (!info.exists() || !info.isFile()) return {};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    QByteArray data;
    constexpr qint64 kChunk = 64 * 1024;
    while (data.size() < limit) {
        // Asks for no more than what is left of the limit, so the result can never exceed it. With
        // a limit of 100 KiB the first read asks for 65536 bytes and the second for 36864.
        const QByteArray chunk = file.read(std::min(kChunk, limit - data.size()));
        if (chunk.isEmpty()) {
            // End of file, or a read error: after an error keep only the whole lines before it.
            cut = file.error() != QFileDevice::NoError;
            return data;
        }
        data += chunk;
    }
    // The limit is reached: anything more in the file is left unread.
    char extra = 0;
    // Peeking tells a file of exactly the limit from a longer one. In the first case nothing
    // follows and cut stays false, so a last line without a line end still counts; one byte more
    // sets cut, and the reader drops its unfinished last line.
    cut = file.peek(&extra, 1) > 0;
    return data;
}

// Both members come from the same map and have to stay together. If MAX_PHRASE were smaller than
// the longest key, units() would never try that many words at once and the longer keys could not
// be found. The result is handed out as const, so it can be read by several threads without a
// lock.
std::shared_ptr<const Vocabulary> make_vocabulary() {
    auto v = std::make_shared<Vocabulary>();
    v->ALTS = load_alts();
    v->MAX_PHRASE = max_phrase(v->ALTS);
    return v;
}

// The process-wide pair. The lock is held only to copy or replace the pointer, never while a
// vocabulary is made or read.
struct Slot {
    std::mutex lock;
    // Never null: it starts with a made vocabulary, and install() turns a null into an empty one.
    // Whoever copied the pointer keeps that vocabulary alive after it is replaced, and the last
    // holder to let go frees it.
    std::shared_ptr<const Vocabulary> current;
};

Slot& current_slot() {
    // A local static is made on the first call, and C++ lets only one thread make it while others
    // wait. The first call therefore reads the shorthand file and normalizes the built-in tables.
    // It also means that nothing depends on the order in which the global objects of different
    // sources are set up. If making it throws, the next call tries again.
    static Slot slot{{}, make_vocabulary()};
    return slot;
}

// The pointer is taken by value so that the swap can leave the old one in the parameter, which
// outlives the lock guard. A plain assignment would free the old map while the lock is held, and
// each caller of vocabulary() would have to wait for that.
void put(std::shared_ptr<const Vocabulary> v) {
    Slot& slot = current_slot();
    std::lock_guard<std::mutex> hold(slot.lock);
    slot.current.swap(v);
    // The old pair, if nobody else holds it, is freed here after the lock is let go.
}

// The built-in part of the map, made once: it never changes during a run.
const Alts& builtin_alts() {
    static const Alts alts = [] {
        Alts a;
        // The order of the tables is the order of the alternatives under a shared key, since
        // add_alt() appends. These first three tables work one way: "elvis" leads to "elvis
        // presley", but typing the full name does not bring back the short one.
        for (const Row& r : ARTISTS) add_alt(a, QString::fromUtf8(r.from), QString::fromUtf8(r.to));
        for (const Row& r : SONGS) add_alt(a, QString::fromUtf8(r.from), QString::fromUtf8(r.to));
        for (const Row& r : MISSPELLINGS)
            add_alt(a, QString::fromUtf8(r.from), QString::fromUtf8(r.to));
        // Each row is added in both directions, so one key can gather several meanings: "2"
        // collects "to", "too", "two" and "ii", in that order. The map is not followed further:
        // "u" leads to "you", yet not on to "ya", although "you" lists both.
        for (const Row& r : SAME_AS) {
            const QString one = QString::fromUtf8(r.from), other = QString::fromUtf8(r.to);
            add_alt(a, one, other);
            add_alt(a, other, one);
        }
        return a;
    }();
    return alts;
}

}  // namespace

// An empty result means that there is no file to read, and read_shorthand() answers it with no
// pairs. An exception from finding the data folder ends the same way, so the built-in vocabulary
// still loads without that folder.
QString shorthand_path() {
    try {
        const QString& dir = config::DATA_DIR();
        if (dir.isEmpty()) return {};
        return dir + QLatin1Char('/') + QString::fromUtf8(SHORTHAND_NAME);
    } catch (const std::exception&) {
        return {};
    }
}

// Returns the two sides of each usable line as written, in file order and with their spaces;
// add_alt() normalizes them later. Blank lines, lines without an equals sign and lines whose first
// visible character is # are skipped without ending the read.
std::vector<std::pair<QString, QString>> read_shorthand(const QString& path) {
    std::vector<std::pair<QString, QString>> pairs;
    if (path.isEmpty()) return pairs;
    bool cut = false;
    QByteArray data = read_head(path, SHORTHAND_MAX_BYTES, cut);
    // Some editors begin a UTF-8 file with these three bytes. Left in place they would become part
    // of the first line, so a leading # would no longer be its first character and the comment
    // would be read as a pair.
    qsizetype start = data.startsWith("\xEF\xBB\xBF") ? 3 : 0;
    const qsizetype n = data.size();
    const char* p = data.constData();
    while (start < n) {
        qsizetype end = start;
        while (end < n && p[end] != '\n' && p[end] != '\r') ++end;
        // A line that runs to the end of the data is complete only if the data is. Otherwise "bo
        // rhap = bohemian rhapsody" cut after "bohe" would add a wrong meaning. Lines that ended
        // earlier are kept, as their line end was seen.
        if (end == n && cut) break;  // the line the limit (or a read error) cut off
        const qsizetype len = end - start;
        // Checked on the bytes before decoding, because QString::fromUtf8 does not fail on bad
        // input but puts replacement characters in its place. The pairs from earlier lines are
        // kept.
        if (!valid_utf8(p + start, len)) break;  // undecodable: the rest of the file is ignored
        const QString line = QString::fromUtf8(p + start, len);
        // Skips blanks only to find a comment sign that is indented. The pair below is cut from
        // the whole line, so these blanks stay in its left side.
        qsizetype first = 0;
        while (first < line.size() &&
               (line[first] == QLatin1Char(' ') || line[first] == QLatin1Char('\t')))
            ++first;
        // The first equals sign divides the line, and later ones belong to the meaning: "a = b =
        // c" gives "a " and " b = c".
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq >= 0 && first < line.size() && line[first] != QLatin1Char('#'))
            pairs.emplace_back(line.left(eq), line.mid(eq + 1));
        // Takes a carriage return and the line feed after it as one line end. A carriage return
        // alone also ends a line, so files with any of the three usual line ends can be read.
        if (end < n && p[end] == '\r' && end + 1 < n && p[end + 1] == '\n') ++end;
        // For a last line without a line end this becomes n + 1, which also ends the loop.
        start = end + 1;
    }
    return pairs;
}

// The one way into the map for built-in rows and user lines alike. It keeps three rules: keys and
// alternatives are in normalized form, the same form query_form() gives a query; no text is an
// alternative of itself; and no alternative is listed twice under a key.
void add_alt(Alts& alts, const QString& a, const QString& b) {
    const QString na = names::norm(a);
    const QString nb = names::norm(b);
    // Must come before alts[na], which creates the key when it is missing. A refused pair would
    // otherwise leave a key with an empty list, and max_phrase() would count it. The built-in row
    // with "whenever wherever" on both sides stops here.
    if (na.isEmpty() || nb.isEmpty() || na == nb) return;
    QStringList& list = alts[na];
    // Compared after normalizing, so a user line that repeats a built-in row in other capitals or
    // spacing changes nothing if both come out the same. New alternatives go to the end, after
    // those already there.
    if (!list.contains(nb)) list.append(nb);
}

Alts load_alts(const QString& path) {
    // Works on a copy, so one load never leaves user pairs behind for the next. The user's lines
    // can only add: "cash = cash cash" keeps "johnny cash" first and puts "cash cash" after it.
    // The copy is made outside the try block, so that a failing shorthand file still leaves the
    // full built-in map to return.
    Alts alts = builtin_alts();
    try {
        for (const auto& [short_form, long_form] : read_shorthand(path))
            add_alt(alts, short_form, long_form);
    } catch (const std::exception&) {
        // A build never fails because of the user's file: what was added so far stays.
    }
    return alts;
}

// Asks for the path on each call instead of keeping it, so a reload follows the data folder as it
// is then set and sees the file's present content.
Alts load_alts() { return load_alts(shorthand_path()); }

// Counts the words of the longest key as its spaces plus one: "first i was afraid" has three
// spaces and gives 4. Only keys are measured, because only they are compared with typed phrases;
// an alternative may be longer. Starting from 1 makes an empty map still allow single words.
int max_phrase(const Alts& alts) {
    int most = 1;
    for (auto it = alts.cbegin(); it != alts.cend(); ++it)
        most = std::max(most, static_cast<int>(it.key().count(QLatin1Char(' '))) + 1);
    return most;
}

// Copies the pointer under the lock; reading the vocabulary afterwards needs none. Take it once
// for a whole query and hold it while using references into it. Two calls can return different
// vocabularies if a reload falls between them, and then the map of one could be used with the
// phrase length of the other.
std::shared_ptr<const Vocabulary> vocabulary() {
    Slot& slot = current_slot();
    std::lock_guard<std::mutex> hold(slot.lock);
    return slot.current;
}

void reload() {
    // Make the whole new pair first, then put it in place in one step.
    std::shared_ptr<const Vocabulary> fresh = make_vocabulary();
    put(std::move(fresh));
}

void install(std::shared_ptr<const Vocabulary> v) {
    // Null stands for an empty vocabulary, which keeps the promise that vocabulary() never returns
    // null. A given vocabulary is used as it is: nothing here normalizes its keys or measures
    // them, so the caller must supply a MAX_PHRASE that fits its map. units() only guards against
    // a value below 1.
    if (!v) v = std::make_shared<const Vocabulary>();
    put(std::move(v));
}

// Each line begins with #, so an untouched starter file gives read_shorthand() no pairs even
// though the examples contain equals signs.
QByteArray starter_text(const char* line_end) {
    const char* lines[] = {
        "# Your own search shorthand, one per line:  what people type = what it means",
        "# New lines work after the next scan or fix, or a restart. Examples:",
        "# frankie = frank sinatra",
        "# bo rhap = bohemian rhapsody",
    };
    QByteArray text;
    for (const char* line : lines) {
        text += line;
        // The last line gets a line end too, so that text added at the end of the file starts on a
        // line of its own and does not become part of the last comment.
        text += line_end;
    }
    return text;
}

// True only when this call created the file and wrote all of it. False covers an empty folder
// name, a file that is already there and a failed write alike, so a caller can't take it as a sign
// of an error.
bool write_starter(const QString& folder) {
    if (folder.isEmpty()) return false;
    const QString path = folder + QLatin1Char('/') + QString::fromUtf8(SHORTHAND_NAME);
    // exists() follows a link and is false when the link's target is gone. The second test
    // recognizes such a link, so it too is left as the user made it.
    if (QFileInfo(path).exists() || QFileInfo(path).isSymLink()) return false;
    // The text is ready before the file is created, so nothing that goes wrong while making it can
    // leave an empty file behind.
    const QByteArray text = starter_text(platform::line_end());
    QFile file(path);
    // NewOnly: never replaces a file that appeared meanwhile.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) return false;
    // A write can be accepted into the buffer and fail only when it reaches the disk, so the flush
    // is part of the test. Comparing the count with the full size also catches a write that stored
    // only part of the text.
    const bool ok = file.write(text) == text.size() && file.flush();
    // Closed before the error is read, since closing can fail as well, and before any removal,
    // since Windows normally refuses to delete a file that is still open.
    file.close();
    // Either sign of failure leads to removal. A partial file left in place would make the
    // exists() test above return early on each later call, and the full text would never be
    // written.
    if (!ok || file.error() != QFileDevice::NoError) {
        QFile::remove(path);  // our own half-written file: the next start tries again
        return false;
    }
    return true;
}

}  // namespace search_words
